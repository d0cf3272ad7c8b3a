/*
 * Keeps an in-memory key-value store with expiry times and saves it to a JSON file. Setters build
 * an Item and hand it to put; getters take a copy through find, which hides expired items. One
 * background thread removes expired items and saves at set intervals. mu_ guards the map, saveMu_
 * puts saves in order and stopMu_ guards the stop flag; Sync takes saveMu_ before mu_, an order
 * new code must keep.
 */
#include "tarnik-gui/backend/pkg/memory/memory.h"

#include <algorithm>
#include <utility>

#include "support/base64.h"
#include "support/platform/fs.h"

namespace memory {
namespace {

// The two value kinds as the file names them.
constexpr std::string_view kBytes = "bytes";
constexpr std::string_view kText = "text";

}  // namespace

Memory::Memory(std::string file, Duration persistence, Options options)
    : file_(std::move(file)), persistence_(persistence), options_(std::move(options)) {
  // Loading comes before the thread starts, so an early save cannot replace the file with an empty
  // store.
  load();
  if (persistence_ > Duration::zero() || options_.cleanupInterval > Duration::zero()) {
    saver_ = std::thread([this] { run(); });
  }
}

Memory::~Memory() { Close(); }

// Ends the background thread without a last save; a caller that wants the newest changes on disk
// calls Sync. A save in progress is waited for. A repeated call finds nothing to join, and the
// store still works in memory afterwards.
void Memory::Close() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check of
    // the flag and its wait.
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (saver_.joinable()) saver_.join();
}

// A clock given in the options decides expiry only; the background thread's intervals run on the
// steady clock.
Clock::time_point Memory::now() const { return options_.now ? options_.now() : Clock::now(); }

// Zero asks for the default and a negative value for no expiry. With a default of 5000, an exp of
// 0 expires 5000 ticks from now, and -1 never does.
std::optional<Memory::Instant> Memory::expiryFor(Duration exp) const {
  if (exp == Duration::zero()) exp = options_.defaultExpiry;
  if (exp <= Duration::zero()) return std::nullopt;  // negative: never; a default of 0: never
  // Rounding down to whole ticks lets the expiry pass through the file unchanged.
  return std::chrono::floor<Duration>(now()) + exp;
}

// An item is already expired at the exact instant of its expiry.
bool Memory::expired(const Item& item, Clock::time_point at) { return item.expiry && at >= *item.expiry; }

void Memory::put(const std::string& key, Item item) {
  std::lock_guard lock(mu_);
  db_[key] = std::move(item);
}

// Returns a copy, so callers decode it without the lock. An expired item reads as missing but
// stays in the map until DeleteExpired.
std::optional<Memory::Item> Memory::find(const std::string& key) const {
  const auto at = now();
  std::lock_guard lock(mu_);
  auto it = db_.find(key);
  if (it == db_.end() || expired(it->second, at)) return std::nullopt;
  return it->second;
}

void Memory::Set(const std::string& key, const AnyType& value, Duration exp) {
  put(key, Item{.text = false, .value = value.Marshal(), .expiry = expiryFor(exp)});
}

support::Status Memory::Get(const std::string& key, AnyType& value) {
  auto item = find(key);
  if (!item) return support::Fail("key does not exist");
  if (item->text) return support::Fail("value not []byte");
  return value.Unmarshal(item->value);
}

void Memory::Del(const std::string& key) {
  std::lock_guard lock(mu_);
  db_.erase(key);
}

// Stored as bytes holding compact JSON, so GetString does not return it.
void Memory::SetStruct(const std::string& key, const nlohmann::json& record, Duration exp) {
  // Invalid UTF-8 in a text must not throw out of a store call.
  put(key, Item{.text = false,
                .value = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                .expiry = expiryFor(exp)});
}

support::Status Memory::GetStruct(const std::string& key, nlohmann::json& record) {
  auto item = find(key);
  if (!item) return support::Fail("key does not exist");
  if (item->text) return support::Fail("value not []byte");
  try {
    // The parse throws before the assignment, so a failure leaves the caller's record as it was.
    record = nlohmann::json::parse(item->value);
  } catch (const std::exception& e) {
    return support::Fail(e.what());
  }
  return {};
}

// A missing key, an expired one, a bytes item and a stored empty text all give the same empty
// answer.
std::string Memory::GetString(const std::string& key) {
  auto item = find(key);
  return item && item->text ? item->value : std::string();
}

void Memory::SetString(const std::string& key, const std::string& value, Duration exp) {
  put(key, Item{.text = true, .value = value, .expiry = expiryFor(exp)});
}

// exp is a span counted from now, not a point in time, and follows the rules of expiryFor. An
// expired item is not brought back.
void Memory::SetExpAt(const std::string& key, Duration exp) {
  const auto expiry = expiryFor(exp);
  const auto at = now();
  std::lock_guard lock(mu_);
  auto it = db_.find(key);
  if (it == db_.end() || expired(it->second, at)) return;
  it->second.expiry = expiry;
}

void Memory::DeleteExpired() {
  const auto at = now();
  std::lock_guard lock(mu_);
  std::erase_if(db_, [&](const auto& entry) { return expired(entry.second, at); });
}

// Expired items that have not been removed yet are counted too.
std::size_t Memory::ItemCount() const {
  std::lock_guard lock(mu_);
  return db_.size();
}

// The file is one JSON object: key -> {"kind": "bytes"|"text", "value": text
// (bytes in base64), "expiry": Unix milliseconds or null for never}.
void Memory::Sync() {
  // Held until the file is written, so an older snapshot cannot land on top of a newer one.
  std::lock_guard save(saveMu_);
  nlohmann::json out = nlohmann::json::object();
  {
    // Released before the slow part, so readers and writers do not wait for the disk.
    std::lock_guard lock(mu_);
    for (const auto& [key, item] : db_) {
      nlohmann::json expiry = nullptr;
      if (item.expiry) expiry = item.expiry->time_since_epoch().count();
      out[key] = {{"kind", item.text ? kText : kBytes},
                  {"value", item.text ? item.value : support::EncodeBase64(item.value)},
                  {"expiry", expiry}};
    }
  }
  // Keys and texts are UTF-8 throughout the product; a stray byte is saved as
  // U+FFFD rather than losing the whole save.
  const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  (void)platform::WriteFileAtomic(file_, text, 0600);  // failures to save are not reported
}

void Memory::load() {
  auto text = platform::ReadFile(file_);
  if (!text) return;  // a missing or unreadable file leaves the store empty
  // With exceptions off, broken JSON gives a value that is not an object and the store stays
  // empty.
  const auto in = nlohmann::json::parse(*text, nullptr, false);
  if (!in.is_object()) return;
  std::lock_guard lock(mu_);
  for (const auto& [key, saved] : in.items()) {
    // An entry this program could not have written is skipped, not guessed at.
    if (!saved.is_object()) continue;
    const auto kind = saved.find("kind");
    const auto value = saved.find("value");
    const auto expiry = saved.find("expiry");
    if (kind == saved.end() || value == saved.end() || !kind->is_string() || !value->is_string()) continue;
    Item item;
    item.text = kind->get<std::string>() == kText;
    if (!item.text && kind->get<std::string>() != kBytes) continue;
    if (item.text) {
      item.value = value->get<std::string>();
    } else if (auto bytes = support::DecodeBase64(value->get<std::string>())) {
      item.value = std::move(*bytes);
    } else {
      continue;
    }
    // A missing expiry means never, like null; any other value that is not an integer drops the
    // entry.
    if (expiry != saved.end() && expiry->is_number_integer()) {
      item.expiry = Instant(Duration(expiry->get<std::int64_t>()));
    } else if (expiry != saved.end() && !expiry->is_null()) {
      continue;
    }
    db_[key] = std::move(item);
  }
}

// Waits for the nearer of two deadlines, does what is due and waits again until Close. An interval
// of zero or less sets its deadline to never.
void Memory::run() {
  using Steady = std::chrono::steady_clock;
  constexpr auto never = Steady::time_point::max();
  const auto start = Steady::now();
  auto nextSave = persistence_ > Duration::zero() ? start + persistence_ : never;
  auto nextClean = options_.cleanupInterval > Duration::zero() ? start + options_.cleanupInterval : never;
  const auto stopped = [this] { return stop_; };
  std::unique_lock lock(stopMu_);
  for (;;) {
    // A condition variable, not a sleep, so Close ends the wait at once.
    const auto next = std::min(nextSave, nextClean);
    if (next == never) {
      stopCv_.wait(lock, stopped);
    } else {
      stopCv_.wait_until(lock, next, stopped);
    }
    if (stop_) return;
    // Unlocked during the work, so Close can set the flag while a save runs.
    lock.unlock();
    const auto at = Steady::now();
    // Cleaning goes before saving, so when both are due the expired items do not reach the file.
    if (at >= nextClean) {
      DeleteExpired();
      nextClean = at + options_.cleanupInterval;
    }
    if (at >= nextSave) {
      Sync();
      // Counted from this wake-up, not from the old deadline: missed rounds are not made up.
      nextSave = at + persistence_;
    }
    lock.lock();
  }
}

std::unique_ptr<Memory> NewMemory(const std::string& file, Duration interval, Options options) {
  return std::make_unique<Memory>(file, interval, std::move(options));
}

namespace {

std::mutex gDefaultMu;
std::shared_ptr<Memory> gDefault;

}  // namespace

// Null until SetDefault has been given a store. The returned pointer keeps its store alive even if
// the default is replaced meanwhile.
std::shared_ptr<Interface> Default() {
  std::lock_guard lock(gDefaultMu);
  return gDefault;
}

void SetDefault(std::shared_ptr<Memory> memory) {
  std::shared_ptr<Memory> old;
  {
    std::lock_guard lock(gDefaultMu);
    // Destroying the old store joins its thread, perhaps in the middle of a save, and under the
    // lock that would hold up every call to Default.
    old = std::exchange(gDefault, std::move(memory));
  }
  // Closed and destroyed here, outside the lock, unless a caller still holds it.
}

}  // namespace memory
