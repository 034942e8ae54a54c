#include "files/user_file_reader.h"

#include "base/log.h"
#include "base/quote.h"
#include "process/user_command.h"
#include "server/replies.h"

namespace corvane {

namespace {

constexpr const char* catPath = "/bin/cat";
// cat's own complaints are short; more than this is not kept.
constexpr std::size_t errorLimit = 64 * 1024;

}  // namespace

asio::awaitable<std::optional<childOutput>> startUserFileReader(httpExchange& ex, const std::string& path,
                                                                std::string_view op, std::string_view notRegularMessage,
                                                                const sessionData& who) {
  // No shell, and the path begins with "/": cat never takes it for an option.
  userCommand cat = directUserCommand(catPath, {path}, who);
  auto started = co_await startReading(cat, errorLimit, path);
  if (!started) {
    ex.reply.erase("Content-Length");
    if (pipeFailure(started.err()))
      plainError(ex.reply, 500, std::string(op) + " failed");
    else
      plainError(ex.reply, 403, std::string(op) + " failed: " + started.err().text);
    co_return std::nullopt;
  }
  using found = fileCheck::found;
  const fileCheck& checked = started->checkedFile();
  switch (checked.what) {
    case found::regularFile: co_return std::move(*started);
    case found::noStatus: notFound(ex.reply); break;
    case found::notRegular: plainError(ex.reply, 400, notRegularMessage); break;
    case found::unreadable:
    case found::notChecked: plainError(ex.reply, 403, std::string(op) + " failed: " + checked.why); break;
  }
  co_await started->finish();
  co_return std::nullopt;
}

asio::awaitable<void> streamUserReadableFile(httpExchange& ex, childOutput reader, const std::string& path,
                                             std::string_view op, const sessionData& who) {
  const bool head = ex.request.method == "HEAD";
  status copied = success();
  if (auto sent = co_await ex.sendHeaders(reader.checkedFile().size); !sent) {
    copied = sent.err();
  } else if (!head) {
    auto moved = co_await ex.sendBodyFromPipe(reader.outputDescriptor(), [&reader] { return reader.waitOutput(); });
    if (!moved) copied = moved.err();
  }
  if (!copied) {
    logf("{} copy failed user={} path={} err={}", op, who.Username, path, copied.err().text);
  }
  // Nobody reads any more (or nothing is wanted, for HEAD): cat is not left writing into a
  // pipe or reading a file for nobody.
  if (!copied || head) reader.kill();
  status ended = co_await reader.finish();
  if (!ended && !head) {
    logf("{} command failed user={} path={} err={} stderr={}", op, who.Username, path, ended.err().text,
         quote(reader.errors()));
  }
}

}  // namespace corvane
