#pragma once
// Children waited on as events: their output and their end are delivered on
// an asio strand, so one small pool of threads serves any number of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "support/platform/process.h"

namespace platform::events {

using Strand = asio::strand<asio::io_context::executor_type>;

/// A chunk of a program's output: the unit that lands whole in its log.
inline constexpr std::size_t kChunk = 32768;

/// Most chunks one read takes (Linux): a fast writer's full pipe costs one
/// wake and one write of the log rather than four.
inline constexpr std::size_t kChunksAtOnce = 4;

/// Reads one output pipe on a strand: `chunk` gets what each read took, in
/// read order: whole chunks of kChunk bytes and maybe a shorter last one, at
/// most kChunksAtOnce of them (one on Windows). `end` is called once after the last one, at
/// the end of the stream, on a read error, or once the pipe's Finish has been
/// called and what it still held has been read. The reading end is closed
/// before `end` is called. Both are called on the strand.
void Read(const Strand& strand, const std::shared_ptr<OutputPipe>& pipe, std::function<void(std::string_view)> chunk,
          std::function<void()> end);

/// Calls `done` once, on the strand, when the process has ended; it has been
/// waited for by then, so Wait returns at once.
void OnExit(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)> done);

/// OnExit by looking now and then: for a process whose end the loop cannot wait on.
void PollExit(const Strand& strand, const std::shared_ptr<Process>& proc, std::function<void(Exit)> done);

}  // namespace platform::events
