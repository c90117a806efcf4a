#pragma once
// Table-view helpers for any table.
//
// shouldEditTableColumn: the delegate's answer to shouldEditTableColumn when it gives one, else true.
// insertTableColumn: puts a column in at an index by taking every column out (the last first) and adding
// them back in order, the new one just before the former column at that index; at or beyond the end the
// new column goes last.

#include "appkit/TableView.h"

namespace QVTableViewExtensions {

bool shouldEditTableColumn(NS::TableView& table, NS::TableColumn* column, long row);
void insertTableColumn(NS::TableView& table, const NS::Ref<NS::TableColumn>& column, long index);

} // namespace QVTableViewExtensions
