#include "FWAConnectionAlertReply.h"

NS_DEFINE_CLASS(FWAConnectionAlertReply, 0)
