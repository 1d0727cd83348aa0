/* The states of one request in the phase engine. 1 and 2 are not assigned. */
#ifndef ORVANE_ENGINE_REQUEST_STATES_H
#define ORVANE_ENGINE_REQUEST_STATES_H

#define REQ_STATE_PHASE 0
#define REQ_STATE_SELECT 3
#define REQ_STATE_COMMAND 4
#define REQ_STATE_DATA 5
#define REQ_STATE_STATUS 6
#define REQ_STATE_MESSAGE_IN 7
#define REQ_STATE_MESSAGE_OUT 8
#define REQ_STATE_COMPLETE 9

#endif /* ORVANE_ENGINE_REQUEST_STATES_H */
