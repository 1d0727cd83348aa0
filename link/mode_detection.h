/* Which link mode the port passes: the echo test. */
#ifndef ORVANE_LINK_MODE_DETECTION_H
#define ORVANE_LINK_MODE_DETECTION_H

#include "frame/records.h"

#define LINK_ECHO_READS 100

UCHAR DetectLinkMode(PHW_DEVICE_EXTENSION Adapter, UCHAR Register, UCHAR Expected);
UCHAR UpdateEppActive(PHW_DEVICE_EXTENSION Adapter);

#endif /* ORVANE_LINK_MODE_DETECTION_H */
