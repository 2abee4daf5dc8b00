#pragma once
#include <string>
#include <string_view>

#include "websocket/connection.h"

class App;

// One WebSocket connection of a player (a player may have several: one per page open
// under the same client ID), and its part in the game from arrival to departure.
class GameConnection final : public Connection {
 public:
  // `compression`: the peer agreed permessage-deflate.
  GameConnection(App& app, Socket socket, std::string clientID, bool compression = false);

  // Counts the connection in, registers it, sends it the board and everyone the new
  // board, all in one hold of the state lock, then starts reading.
  void arrive();

 private:
  bool onMessage(std::string_view message) override;
  // The connection leaves: uncounted, the board broadcast (it still gets the board of its
  // own departure), unregistered; then the link closes once that board is out.
  void onEnd() override;

  App& app_;
  const std::string clientID_;
};
