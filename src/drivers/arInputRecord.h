// Conversions between input records and the input model. They find "signature", "types",
// "indices", "buttons", "axes" and "matrices" by name, so they work on the "input" record and on
// any record that embeds these fields (the frame record). Each returns true on full success.
#pragma once

class arInputEventQueue;
class arInputState;
class arStructuredData;

bool ar_saveEventQueueToStructuredData(const arInputEventQueue* queue, arStructuredData* record);
// Appends the record's events (callers clear the queue first) and sets its signatures.
bool ar_setEventQueueFromStructuredData(arInputEventQueue* queue, const arStructuredData* record);
// One event per element of the state: every button, then every axis, then every matrix.
bool ar_saveInputStateToStructuredData(const arInputState* state, arStructuredData* record);
// Resizes the state from the record's indices and signature, then applies its events in order.
bool ar_setInputStateFromStructuredData(arInputState* state, const arStructuredData* record);
