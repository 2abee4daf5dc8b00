/*
 * Checks which permessage-deflate offer negotiateDeflate accepts and the exact answer it gives.
 * Each case passes the extension header's field values in order, and the expected answer is the
 * agreed text or nullopt for no compression. Offers are tried from first to last: one with
 * unacceptable parameters is skipped, whereas a syntax error anywhere in the list ends the
 * negotiation with nothing agreed.
 */
#include "websocket/deflate_offer.h"

#include <gtest/gtest.h>

namespace {

// Held as a std::string so that the window parameter can be appended for the offers that ask for
// it.
const std::string AGREED(DEFLATE_AGREEMENT);
const std::string AGREED_15 = AGREED + "; server_max_window_bits=15";

struct OfferCase {
  const char* name;
  // One element for each header field; an element may itself hold several offers separated by
  // commas.
  std::vector<std::string_view> fields;
  std::optional<std::string> answer;
};

TEST(NegotiateDeflate, OffersInOrder) {
  // The server window is accepted only as 15 and is then repeated in the answer. A client window
  // may be 8 to 15, written without a leading zero, and leaves the answer unchanged. Quoted values
  // are unescaped before they are judged: the C++ literal "1\\2" reaches the parser as 1\2 and
  // means 12. Parameter names are compared without case, also when looking for duplicates. In the
  // unclosed quote row the quote swallows the comma and the good offer after it.
  const OfferCase cases[] = {
      {"no field", {}, std::nullopt},
      {"bare offer", {"permessage-deflate"}, AGREED},
      {"what browsers send", {"permessage-deflate; client_max_window_bits"}, AGREED},
      {"every parameter", {"permessage-deflate; server_no_context_takeover; client_no_context_takeover; "
                           "server_max_window_bits=15; client_max_window_bits=9"}, AGREED_15},
      {"names without case", {"PerMessage-Deflate; Client_Max_Window_Bits=10; SERVER_NO_CONTEXT_TAKEOVER"}, AGREED},
      {"quoted value", {"permessage-deflate; client_max_window_bits=\"10\""}, AGREED},
      {"quoted escape", {"permessage-deflate; client_max_window_bits=\"1\\2\""}, AGREED},
      {"blanks around", {"  permessage-deflate ;\tclient_max_window_bits = 12 , "}, AGREED},
      {"other extension only", {"x-webkit-deflate-frame"}, std::nullopt},
      {"other extension first", {"foo; bar=1, permessage-deflate"}, AGREED},
      {"empty list elements", {", ,permessage-deflate,"}, AGREED},
      {"second field", {"foo", "permessage-deflate"}, AGREED},
      // Refused offers: the next one is taken.
      {"unknown parameter", {"permessage-deflate; mystery"}, std::nullopt},
      {"unknown then good", {"permessage-deflate; mystery, permessage-deflate"}, AGREED},
      {"duplicate", {"permessage-deflate; client_max_window_bits; client_max_window_bits"}, std::nullopt},
      {"duplicate other case", {"permessage-deflate; server_no_context_takeover; Server_No_Context_Takeover"},
       std::nullopt},
      {"small server window then plain",
       {"permessage-deflate; server_max_window_bits=10, permessage-deflate; client_max_window_bits"}, AGREED},
      {"server window 8", {"permessage-deflate; server_max_window_bits=8"}, std::nullopt},
      {"server window 14", {"permessage-deflate; server_max_window_bits=14"}, std::nullopt},
      {"quoted server window 15", {"permessage-deflate; server_max_window_bits=\"15\""}, AGREED_15},
      {"server window without value", {"permessage-deflate; server_max_window_bits"}, std::nullopt},
      {"client window 7", {"permessage-deflate; client_max_window_bits=7"}, std::nullopt},
      {"client window 16", {"permessage-deflate; client_max_window_bits=16"}, std::nullopt},
      {"client window 8", {"permessage-deflate; client_max_window_bits=8"}, AGREED},
      {"leading zero", {"permessage-deflate; client_max_window_bits=09"}, std::nullopt},
      {"not a number", {"permessage-deflate; client_max_window_bits=ten"}, std::nullopt},
      {"empty quoted", {"permessage-deflate; client_max_window_bits=\"\""}, std::nullopt},
      {"flag with value", {"permessage-deflate; client_no_context_takeover=1"}, std::nullopt},
      {"flag with value then good", {"permessage-deflate; server_no_context_takeover=true", "permessage-deflate"},
       AGREED},
      // A list that breaks the grammar agrees nothing, even where a good offer follows.
      {"unclosed quote", {"permessage-deflate; client_max_window_bits=\"10, permessage-deflate"}, std::nullopt},
      {"missing value", {"permessage-deflate; client_max_window_bits=, permessage-deflate"}, std::nullopt},
      {"empty parameter", {"permessage-deflate;; client_max_window_bits"}, std::nullopt},
      {"stray text", {"permessage-deflate x, permessage-deflate"}, std::nullopt},
      {"separator in token", {"permessage-deflate; client_max_window_bits=1/0"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals tells a refusal from an agreed answer and checks the answer's text in
    // one step.
    EXPECT_EQ(negotiateDeflate(c.fields), c.answer) << c.name;
  }
}

}  // namespace
