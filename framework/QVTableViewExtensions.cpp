#include "QVTableViewExtensions.h"

namespace QVTableViewExtensions {

bool shouldEditTableColumn(NS::TableView& table, NS::TableColumn* column, long row)
{
    if (auto* d = table.tableDelegate())
        if (auto answer = d->shouldEditTableColumn(&table, column, row))
            return *answer;
    return true;
}

void insertTableColumn(NS::TableView& table, const NS::Ref<NS::TableColumn>& column, long index)
{
    if (!column)
        return;
    const std::vector<NS::Ref<NS::TableColumn>> former = table.tableColumns();
    while (!table.tableColumns().empty())
        table.removeTableColumn(table.tableColumns().back());
    bool added = false;
    for (size_t i = 0; i < former.size(); ++i) {
        if (long(i) == index) {
            table.addTableColumn(column);
            added = true;
        }
        table.addTableColumn(former[i]);
    }
    if (!added)
        table.addTableColumn(column);
}

} // namespace QVTableViewExtensions
