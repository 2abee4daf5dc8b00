#include "app/app.h"

#include "cipher/cipher.h"
#include "connections/messages.h"

App::App(Config cfg)
    : config(std::move(cfg)),
      state(config.minClients),
      encryptedText(caesarCipher(config.cipherText, config.cipherKey)) {}

void App::broadcastBoard() { clients.broadcastJson(chunksJson(state.chunks())); }
