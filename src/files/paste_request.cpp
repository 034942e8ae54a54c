/*
 * Drives boost::json's incremental basic_parser with a handler that writes straight into the
 * decoder's state, building no document tree. depth tracks nesting, and current is the top-level
 * key read last. Strings at depth 1 send data through the base64 stream decoder and type into a
 * capped buffer. feed passes pieces with more=true and stops once the value is done or the state
 * is invalid; finish ends the input, and outcome reads the state afterwards.
 */
#include "files/paste_request.h"

#include <boost/json/basic_parser_impl.hpp>

#include <utility>

namespace corvane {

namespace json = boost::json;
using field = pasteRequestDecoder::state::field;

namespace {

// Only ASCII A-Z are lowered, and name must already be lowercase: "Data" matches "data", while
// other letters must match exactly.
bool keyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

// The parser's events, applied to the decoder's state. Only members of the top-level object
// matter; everything deeper is only checked for syntax.
struct pasteRequestDecoder::handler {
  // -1 converted to size_t is its largest value, so the parser limits no counts or lengths; type
  // is bounded by typeLimit instead.
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  explicit handler(state* st) : s(st) {}
  state* s;

  // A value of the wrong kind for data or type, or at the top: not a paste request.
  bool scalar(bool isNull) {
    if (s->depth == 0) {
      // A top-level null passes here; with no data, outcome then gives invalidRequest.
      if (!isNull) s->invalid = true;
    } else if (s->depth == 1 && !isNull && (s->current == field::data || s->current == field::type)) {
      s->invalid = true;
    }
    return true;
  }
  bool open() {
    // Checked before depth rises, while current still names the key just read.
    if (s->depth == 1 && (s->current == field::data || s->current == field::type)) s->invalid = true;
    ++s->depth;
    return true;
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) {
    if (s->depth == 0) s->invalid = true;
    return open();
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --s->depth;
    return true;
  }
  bool on_object_begin(json::error_code&) {
    if (s->depth == 0) s->objectAtTop = true;
    return open();
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --s->depth;
    return true;
  }

  void beginString() {
    if (s->depth != 1) return;
    if (s->current == field::data) {
      // Each "data" member replaces what an earlier one gave.
      s->dataRestarted = s->dataRestarted || s->dataChars > 0 || !s->image.empty() || s->base64.failed();
      s->image.clear();
      s->dataChars = 0;
      s->base64 = base64StreamDecoder();
      s->base64Finished = false;
    } else if (s->current == field::type) {
      s->type.clear();
    }
  }
  void stringPiece(std::string_view piece) {
    if (s->depth != 1) return;
    if (s->current == field::data) {
      s->dataChars += piece.size();
      s->base64.feed(piece, s->image);
    } else if (s->current == field::type) {
      // Checked before appending, so type never grows past typeLimit; feed then stops.
      if (s->type.size() + piece.size() > typeLimit) {
        s->invalid = true;
        return;
      }
      s->type.append(piece);
    }
  }
  bool on_string_part(json::string_view piece, std::size_t n, json::error_code&) {
    // n is the string's size so far, equal to piece.size() only on the first piece, so beginString
    // runs once per string.
    if (n == piece.size()) beginString();
    stringPiece(piece);
    return true;
  }
  bool on_string(json::string_view piece, std::size_t n, json::error_code&) {
    if (n == piece.size()) beginString();
    stringPiece(piece);
    if (s->depth == 0) s->invalid = true;
    // Flushes the last base64 group; base64Finished tells outcome the data string closed.
    if (s->depth == 1 && s->current == field::data) {
      s->base64.finish(s->image);
      s->base64Finished = true;
    }
    return true;
  }

  bool on_key_part(json::string_view piece, std::size_t, json::error_code&) {
    // Up to five bytes are kept, so a long key costs no memory.
    if (s->depth == 1 && s->key.size() < 5) s->key.append(piece.substr(0, 5 - s->key.size()));
    return true;
  }
  bool on_key(json::string_view piece, std::size_t n, json::error_code& ec) {
    on_key_part(piece, n, ec);
    if (s->depth == 1) {
      // n is the key's full length, so "database" cannot match "data" even though only five bytes
      // were kept.
      s->current = n == 4 && keyIs(s->key, "data") ? field::data : n == 4 && keyIs(s->key, "type") ? field::type : field::other;
      s->key.clear();
    }
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return scalar(false); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return scalar(false); }
  bool on_double(double, json::string_view, json::error_code&) { return scalar(false); }
  bool on_bool(bool, json::error_code&) { return scalar(false); }
  bool on_null(json::error_code&) { return scalar(true); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

namespace {

json::parse_options pasteParseOptions() {
  json::parse_options opt;
  // Bytes that are not UTF-8 are no base64 either: the image is refused as such, not the request.
  opt.allow_invalid_utf8 = true;
  // Members the paste ignores may nest deeply without making the request invalid.
  opt.max_depth = 10000;
  return opt;
}

}  // namespace

pasteRequestDecoder::pasteRequestDecoder()
    : parser_(std::make_unique<json::basic_parser<handler>>(pasteParseOptions(), &state_)) {}

pasteRequestDecoder::~pasteRequestDecoder() = default;

bool pasteRequestDecoder::feed(std::string_view piece) {
  if (done_) return false;
  json::error_code ec;
  // The count of bytes used is not read: what follows a complete first value is ignored.
  parser_->write_some(true, piece.data(), piece.size(), ec);
  if (ec) state_.invalid = true;
  if (ec || parser_->done() || state_.invalid) done_ = true;
  return !done_;
}

void pasteRequestDecoder::finish() {
  if (done_) return;
  done_ = true;
  json::error_code ec;
  // more=false ends the input: a body "5" is only complete here, reaches scalar at depth 0 and is
  // invalid.
  parser_->write_some(false, nullptr, 0, ec);
  if (ec || !parser_->done()) state_.invalid = true;
}

std::string pasteRequestDecoder::takeImage() {
  std::string out;
  // Swapping leaves image empty, so the next call returns only newer bytes.
  out.swap(state_.image);
  return out;
}

bool pasteRequestDecoder::restarted() { return std::exchange(state_.dataRestarted, false); }

pasteRequestDecoder::verdict pasteRequestDecoder::outcome() const {
  if (state_.invalid || !parser_->done()) return verdict::invalidRequest;
  // The prefix is case-sensitive: "Image/png" is refused.
  if (state_.dataChars == 0 || !state_.type.starts_with("image/")) return verdict::invalidRequest;
  if (!state_.base64Finished || state_.base64.failed()) return verdict::invalidImage;
  return verdict::image;
}

}  // namespace corvane
