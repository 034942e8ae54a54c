/*
 * Runs the streaming paste decoder over JSON bodies fed in pieces of 1, 3 and 7 bytes and in one
 * piece, so each outcome must hold at any split. A body is an object whose data string holds
 * base64 image bytes and whose type string starts with a lowercase "image/". Keys match in any
 * case, values of other keys are skipped however nested, a later data string replaces an earlier
 * one, and text after the object is ignored. The base64 stream decoder is then checked against the
 * whole-text decoder at every cut.
 */
#include "files/paste_request.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "files/paste_feed.h"

namespace corvane {

namespace {

using verdict = pasteRequestDecoder::verdict;

TEST(PasteRequest, Table) {
  // Ten bytes holding a NUL and 0xff, so the image must be handled as raw bytes, not as a C string
  // or as text.
  const std::string img("\x89PNG\r\n\x1a\n\0\xff", 10);
  const std::string b64 = base64Encode(img);
  std::string wrapped;
  // Each group of four base64 characters is followed by the JSON escapes \r\n, which the decoder
  // must unescape and then skip as line breaks.
  for (std::size_t i = 0; i < b64.size(); i += 4) wrapped += b64.substr(i, 4) + "\\r\\n";
  const struct {
    std::string body;
    verdict outcome;
    std::string type;  // of an image
  } cases[] = {
      {R"({"data":")" + b64 + R"(","type":"image/png"})", verdict::image, "image/png"},
      {R"({"type":"image/png; x=y","data":")" + b64 + R"("})", verdict::image, "image/png; x=y"},
      {R"({"DATA":")" + wrapped + R"(","Type":"image/"} trailing {)", verdict::image, "image/"},
      {R"( {"other":{"data":"x","type":[1,{"a":null}]},"data":")" + b64 + R"(","type":"image/gif"})", verdict::image, "image/gif"},
      {R"({"data":"AAAA","data":")" + b64 + R"(","type":"image/png"})", verdict::image, "image/png"},
      {R"({"data":")" + b64 + R"(","data":null,"type":"image/png","type":null})", verdict::image, "image/png"},
      {R"({"data":"!!!!","data":")" + b64 + R"(","type":"image/png"})", verdict::image, "image/png"},
      {R"({"data":"\u0041\u0041\u0041\u0041","type":"image/png"})", verdict::image, "image/png"},
      {"", verdict::invalidRequest, ""},
      {"   ", verdict::invalidRequest, ""},
      {"null", verdict::invalidRequest, ""},
      {"[]", verdict::invalidRequest, ""},
      {R"("data")", verdict::invalidRequest, ""},
      {"12", verdict::invalidRequest, ""},
      {R"({"data":"AAAA","type":"image/png")", verdict::invalidRequest, ""},
      {R"({"data":"AAAA","type":"text/plain"})", verdict::invalidRequest, ""},
      {R"({"data":"AAAA","type":"IMAGE/PNG"})", verdict::invalidRequest, ""},
      {R"({"data":"","type":"image/png"})", verdict::invalidRequest, ""},
      {R"({"data":null,"type":"image/png"})", verdict::invalidRequest, ""},
      {R"({"data":4,"type":"image/png"})", verdict::invalidRequest, ""},
      {R"({"data":["AAAA"],"type":"image/png"})", verdict::invalidRequest, ""},
      {R"({"data":"AAAA","type":true})", verdict::invalidRequest, ""},
      {R"({"data":"!!!!","type":"image/png",})", verdict::invalidRequest, ""},
      {R"({"data":"data:image/png;base64,AAAA","type":"image/png"})", verdict::invalidImage, ""},
      {R"({"data":"AAA","type":"image/png"})", verdict::invalidImage, ""},
      {R"({"data":"AB==","type":"image/png"})", verdict::invalidImage, ""},
      {"{\"data\":\"AA\xff=\",\"type\":\"image/png\"}", verdict::invalidImage, ""},
  };
  // Among the failures, a data: URL prefix, a length that is not a multiple of four, padding with
  // nonzero spare bits and a raw 0xff are invalid images. A wrong shape or type, or an empty or
  // non-string data value, makes the request invalid.
  for (const auto& c : cases) {
    // The last step is larger than the body, so that run feeds the whole body in one piece.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(7), c.body.size() + 1}) {
      auto d = decodeInPieces(c.body, step);
      EXPECT_EQ(d.outcome, c.outcome) << c.body << " step " << step;
      if (c.outcome == verdict::image) {
        EXPECT_EQ(d.type, c.type) << c.body << " step " << step;
      }
      if (c.outcome == verdict::image && c.body.find(b64) != std::string::npos) {
        EXPECT_EQ(d.image, img) << c.body << " step " << step;
      }
    }
  }
}

TEST(PasteRequest, TypeBeyondItsLimitIsRefused) {
  // "image/png; x=" plus typeLimit letters is 13 bytes over the limit.
  std::string body = R"({"data":"AAAA","type":"image/png; x=)" + std::string(pasteRequestDecoder::typeLimit, 'a') + "\"}";
  EXPECT_EQ(decodeInPieces(body, 4096).outcome, verdict::invalidRequest);
}

TEST(PasteRequest, NothingIsHeldBeyondAPiece) {
  // A large image fed in 64 KiB pieces: what the decoder holds between takes stays small.
  std::string img(3 << 20, 'x');
  std::string body = R"({"data":")" + base64Encode(img) + R"(","type":"image/png"})";
  pasteRequestDecoder d;
  std::size_t total = 0;
  for (std::size_t i = 0; i < body.size(); i += 65536) {
    d.feed(std::string_view(body).substr(i, 65536));
    std::string part = d.takeImage();
    // A 64 KiB piece decodes to at most 49152 bytes. The extra 3 allow for a group of four
    // characters left split by the previous piece.
    EXPECT_LE(part.size(), 65536u * 3 / 4 + 3);
    total += part.size();
  }
  EXPECT_EQ(total, img.size());
  EXPECT_EQ(d.outcome(), verdict::image);
}

TEST(Base64Stream, AgreesWithTheWholeDecoderAtEverySplit) {
  // The texts mix valid padding, nonzero spare bits ("Zh=="), short padding, data after padding
  // and line breaks inside a group or its padding.
  const std::string texts[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9v\r\nYg==", "Zh==", "Zg=", "Z", "Zg==Zg==",
                               "Zm9vY", "=", "Zm9v=", "Zg\n==", "+/+/", "Zg=\r\n="};
  for (const std::string& text : texts) {
    auto whole = base64DecodeIgnoringLineBreaks(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      base64StreamDecoder d;
      std::string out;
      bool ok = d.feed(std::string_view(text).substr(0, cut), out);
      // Each call runs before the && and so is never skipped; ok keeps any earlier failure, and
      // finish always runs.
      ok = d.feed(std::string_view(text).substr(cut), out) && ok;
      ok = d.finish(out) && ok;
      // For an invalid text only the failure must agree; the output is compared only when both
      // decoders succeed.
      EXPECT_EQ(ok, whole.has_value()) << text << " cut " << cut;
      if (whole && ok) {
        EXPECT_EQ(out, *whole) << text;
      }
    }
  }
}

}  // namespace

}  // namespace corvane
