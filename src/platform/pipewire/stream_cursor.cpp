/*
 * Combines two pointer sources into one, asking both on each query. A position from the cast
 * replaces the X pointer's, while the button state is carried over.
 */
#include "platform/pipewire/stream_cursor.h"

namespace brivel::pipewire {
namespace {

class StreamCursorPointer final : public recorder::PointerSource {
 public:
  StreamCursorPointer(std::shared_ptr<const StreamCursor> cursor, std::unique_ptr<recorder::PointerSource> x)
      : cursor_(std::move(cursor)), x_(std::move(x)) {}
  std::optional<recorder::PointerState> query() override {
    std::optional<recorder::PointerState> x = x_ ? x_->query() : std::nullopt;
    std::optional<recorder::PointerState> s = cursor_->get();
    if (!s) return x;
    // Without an X state, `pressed` keeps its default.
    if (x) s->pressed = x->pressed;
    return s;
  }

 private:
  std::shared_ptr<const StreamCursor> cursor_;
  std::unique_ptr<recorder::PointerSource> x_;
};

}  // namespace

recorder::PointerSourceFactory stream_cursor_pointer_factory(std::shared_ptr<const StreamCursor> cursor,
                                                             recorder::PointerSourceFactory x_pointer) {
  // Each call builds a fresh X source, or none without a factory, but shares the one StreamCursor.
  return [cursor, x_pointer]() -> std::unique_ptr<recorder::PointerSource> {
    return std::make_unique<StreamCursorPointer>(cursor, x_pointer ? x_pointer() : nullptr);
  };
}

}  // namespace brivel::pipewire
