/* The option string the port driver hands HwFindAdapter: /i, /s and /z. */
#ifndef ORVANE_FRAME_OPTIONS_H
#define ORVANE_FRAME_OPTIONS_H

#include "frame/records.h"

VOID ParseOptionString(PHW_DEVICE_EXTENSION Adapter, const CHAR* String);
/* Option is the folded option letter: 'i', 's' or 'z'. */
VOID ApplyOptionDigit(PHW_DEVICE_EXTENSION Adapter, CHAR Option, CHAR Digit);

#endif /* ORVANE_FRAME_OPTIONS_H */
