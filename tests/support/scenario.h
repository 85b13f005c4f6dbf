// Runs a test body in a child process, so every scenario starts with a fresh board, fresh
// process-wide caches and a freshly loaded plug-in. Failures in the child are reported in the
// parent at the file and line where they happened.
#pragma once
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/vboard/board.h"

namespace scenario {

// Forks; the child runs `body` and ends. Failures (including a crash) surface in the parent.
void RunInChild(const std::function<void()>& body);

// In the child: creates the board from `profile`, lets `prepare` adjust it, installs it, runs
// `body`, then checks that no mapping was left open and no mapping was misused.
void WithBoard(const nlohmann::ordered_json& profile,
               const std::function<void(vboard::Board&)>& body,
               const std::function<void(vboard::Board&)>& prepare = {});

}  // namespace scenario
