#include "message_inflater.h"

namespace {

// The empty stored block the sender removed from the end of every message.
constexpr char TAIL[] = {'\x00', '\x00', '\xff', '\xff'};
constexpr std::size_t OUT_SIZE = 64 * 1024;

}  // namespace

MessageInflater::MessageInflater() : out_(OUT_SIZE) {
  // Negative window bits: raw DEFLATE, no zlib header or trailer.
  ready_ = inflateInit2(&stream_, -15) == Z_OK;
}

MessageInflater::~MessageInflater() {
  if (ready_) inflateEnd(&stream_);
}

bool MessageInflater::inflate(std::string& compressed, const std::function<void(std::string_view)>& sink) {
  if (!ready_ || inflateReset(&stream_) != Z_OK) return false;
  compressed.append(TAIL, sizeof TAIL);
  stream_.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream_.avail_in = static_cast<uInt>(compressed.size());
  for (;;) {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    const int rc = ::inflate(&stream_, Z_SYNC_FLUSH);
    const std::size_t produced = out_.size() - stream_.avail_out;
    if (produced > 0) sink(std::string_view(out_.data(), produced));
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_BUF_ERROR) return stream_.avail_in == 0;
    if (rc != Z_OK) return false;
    if (stream_.avail_in == 0 && stream_.avail_out > 0) return true;
  }
}
