#pragma once
// Every event of the system leaves through emit_event_checked: the name is checked here,
// then the shell queues it for every listener of every page (one FIFO, delivered on the
// main thread, so events keep the order they were emitted in from any thread).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/page_json.h"

#include "shell/main_loop.h"
#include "util/result.h"

namespace brivel {

// The recorder's event callback: callable from any thread, with any lock held; it only queues.
using EmitFn = std::shared_ptr<const std::function<void(const std::string& event, PageJson payload)>>;

// Letters and digits (in the Unicode sense), "-", "/", ":" and "_"; an empty name passes.
bool is_valid_event_name(std::string_view name);

Status emit_event_checked(MainLoop& loop, const std::string& event, PageJson payload);

// "library://open-project" with the project id as a JSON string.
Status emit_open_project(MainLoop& loop, std::string project_id);

// The body of EmitFn: a failure becomes the warning "发送事件 {} 失败: {}".
void emit_or_log(MainLoop& loop, const std::string& event, PageJson payload);

// The one EmitFn of the process, around its own reference to the main loop.
EmitFn make_emit_fn(std::shared_ptr<MainLoop> loop);

}  // namespace brivel
