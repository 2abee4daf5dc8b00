/*
 * Builds the shared state; config is initialised first because encryptedText is computed from it.
 */
#include "app/app.h"

#include "cipher/cipher.h"

App::App(Config cfg)
    : config(std::move(cfg)),
      encryptedText(caesarCipher(config.cipherText, config.cipherKey)),
      state_(config.minClients) {}
