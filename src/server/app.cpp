/*
 * Builds the App: `config` is declared first and so initialized first, which lets the later
 * members read it after `cfg` has been moved from.
 */
#include "server/app.h"

#include "cipher/cipher.h"

App::App(Config cfg)
    : config(std::move(cfg)),
      state(config.minClients),
      encryptedText(caesarCipher(config.cipherText, config.cipherKey)) {}
