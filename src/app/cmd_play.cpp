// The play command: the windowed session lives in src/session; this is its
// entry from the command table.
#include "app/commands.hpp"
#include "session/play.hpp"

namespace zolvak::app {

Status cmd_play(std::span<const std::string> args) {
    return session::play_main(args);
}

}  // namespace zolvak::app
