#pragma once
#include <zlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Inflates whole permessage-deflate messages (RFC 7692) agreed with no context
// takeover on either side: every message starts from an empty window, so one inflater
// serves every connection, and a connection keeps only the compressed bytes of the
// message it is receiving.
class MessageInflater {
 public:
  MessageInflater();
  ~MessageInflater();
  MessageInflater(const MessageInflater&) = delete;
  MessageInflater& operator=(const MessageInflater&) = delete;

  // Inflates one message's payload, handing the text to `sink` in pieces as it comes
  // out. `compressed` gets the four bytes the sender took off (00 00 ff ff) appended.
  // False when the bytes are not a raw DEFLATE stream.
  bool inflate(std::string& compressed, const std::function<void(std::string_view)>& sink);

 private:
  z_stream stream_{};
  bool ready_ = false;
  std::vector<char> out_;
};
