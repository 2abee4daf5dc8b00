#pragma once
#include <boost/asio/any_io_executor.hpp>

#include "app/board_pacer.h"

class App;
class ServerState;

// Sends every registered connection the board as it stands. Called with the state in
// hand (inside App::withState): the board leaves in the order of the changes. A board
// that a connection has not begun to receive is replaced by this one. Once a board costs
// more to send to everybody than the wire takes at once, the board pacer holds it back,
// and the wait ends with one broadcast of the board as it then stands.
void broadcastBoard(App& app, const ServerState& state);

// From now on boards that cost too much to send at once wait on `executor`'s timer;
// `bytesPerSecond` is the rate the pacer allows them in all.
void startBoardPacing(App& app, boost::asio::any_io_executor executor,
                      double bytesPerSecond = BoardPacer::BYTES_PER_SECOND);
