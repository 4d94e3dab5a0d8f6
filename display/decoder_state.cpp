#include "display/decoder_state.h"

namespace {

// The session keeps its decoder states behind a protected accessor; a pointer to that member,
// taken through a derived class, reaches it without widening the session's interface here.
struct StateAccess : ClientConnection {
  static StreamDecoderState& Of(ClientConnection& session) {
    constexpr auto member = &StateAccess::StateOf<StreamDecoderState>;
    return (session.*member)();
  }
};

}  // namespace

StreamDecoderState& StreamStateOf(ClientConnection& session) { return StateAccess::Of(session); }
