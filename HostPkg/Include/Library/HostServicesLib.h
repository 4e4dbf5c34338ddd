/** @file
  The host platform's services table, as found by this image's constructor.
**/
#ifndef HOST_SERVICES_LIB_H_
#define HOST_SERVICES_LIB_H_

#include <Guid/HostServices.h>

extern ZV_HOST_SERVICES  *gZvHost;

#endif
