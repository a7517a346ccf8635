/* login.Monitor: a descriptor that becomes readable when seats, sessions,
 * users or machines come or go. */
#ifndef LOGIN_MONITOR_H
#define LOGIN_MONITOR_H

#include "sdhelpers.h"

extern PyTypeObject MonitorType;

#endif
