/*
 * Returns the session's StreamDecoderState, looked up by its type.
 */
#include "display/decoder_state.h"

StreamDecoderState& StreamStateOf(ClientConnection& session) {
  return session.StateOf<StreamDecoderState>();
}
