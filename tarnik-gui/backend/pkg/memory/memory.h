#pragma once
// A small key-value store with expiring entries that lives in memory and is
// saved to a file (data/cache.db) periodically and at shutdown, and loaded
// from it at start.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace memory {

/// Byte strings are held in a std::string; nothing treats them as text.
using Bytes = std::string;
/// An expiry: 0 means the store's default (5 minutes), negative means never.
using Duration = std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

/// A value that turns itself into bytes and fills itself from bytes.
class AnyType {
 public:
  virtual ~AnyType() = default;
  virtual Bytes Marshal() const = 0;
  virtual support::Status Unmarshal(std::string_view bytes) = 0;
};

/// The store's operations; each is atomic: no call sees another half done.
class Interface {
 public:
  virtual ~Interface() = default;

  /// Stores value.Marshal() under key.
  virtual void Set(const std::string& key, const AnyType& value, Duration exp) = 0;
  /// value.Unmarshal of the bytes under key; "value not []byte" when key holds
  /// a text, "key does not exist" when it is absent or expired.
  virtual support::Status Get(const std::string& key, AnyType& value) = 0;
  virtual void Del(const std::string& key) = 0;
  /// Saves the store to its file; failures are not reported.
  virtual void Sync() = 0;
  /// Stores the record's JSON text as bytes.
  virtual void SetStruct(const std::string& key, const nlohmann::json& record, Duration exp) = 0;
  /// Decodes the bytes under key as JSON into record; the errors of Get, or the decoding error.
  virtual support::Status GetStruct(const std::string& key, nlohmann::json& record) = 0;
  /// The text under key; "" when it is absent, expired or holds bytes.
  virtual std::string GetString(const std::string& key) = 0;
  virtual void SetString(const std::string& key, const std::string& value, Duration exp) = 0;
  /// Stores a present, unexpired entry again with a new expiry; otherwise nothing.
  virtual void SetExpAt(const std::string& key, Duration exp) = 0;

  /// Any record with to_json: stored as its JSON text.
  template <class T>
  requires(!std::is_same_v<T, nlohmann::json>) void SetStruct(const std::string& key, const T& record, Duration exp) {
    SetStruct(key, nlohmann::json(record), exp);
  }
  /// Any record with from_json; a record of the wrong shape is the decoding error.
  template <class T>
  requires(!std::is_same_v<T, nlohmann::json>) support::Status GetStruct(const std::string& key, T& record) {
    nlohmann::json j;
    if (auto got = GetStruct(key, j); !got) return got;
    try {
      record = j.get<T>();
    } catch (const std::exception& e) {
      return support::Fail(e.what());
    }
    return {};
  }
};

/// Settings a test may shorten; the defaults are the product's.
struct Options {
  Duration defaultExpiry = std::chrono::minutes(5);
  /// How often expired entries are dropped from memory; 0 or less: never.
  Duration cleanupInterval = std::chrono::minutes(10);
  /// The time expiry instants are judged by; the system clock when empty.
  std::function<Clock::time_point()> now;
};

/// The one implementation. One background thread saves the store every
/// interval and drops expired entries; Close (or the destructor) stops it at once.
class Memory : public Interface {
 public:
  Memory(std::string file, Duration persistence, Options options = {});
  ~Memory() override;
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  using Interface::GetStruct;
  using Interface::SetStruct;

  void Set(const std::string& key, const AnyType& value, Duration exp) override;
  support::Status Get(const std::string& key, AnyType& value) override;
  void Del(const std::string& key) override;
  void Sync() override;
  void SetStruct(const std::string& key, const nlohmann::json& record, Duration exp) override;
  support::Status GetStruct(const std::string& key, nlohmann::json& record) override;
  std::string GetString(const std::string& key) override;
  void SetString(const std::string& key, const std::string& value, Duration exp) override;
  void SetExpAt(const std::string& key, Duration exp) override;

  /// Drops expired entries from memory (the clean-up pass).
  void DeleteExpired();
  /// Entries held in memory, expired ones not yet dropped included.
  std::size_t ItemCount() const;
  /// Stops and joins the background thread; later calls do nothing.
  void Close();

 private:
  /// Expiry instants are kept to the millisecond, as the file keeps them.
  using Instant = std::chrono::time_point<Clock, Duration>;
  struct Item {
    bool text = false;  // set by SetString; bytes otherwise
    std::string value;
    std::optional<Instant> expiry;  // none: never expires
  };

  Clock::time_point now() const;
  std::optional<Instant> expiryFor(Duration exp) const;
  static bool expired(const Item& item, Clock::time_point at);
  void put(const std::string& key, Item item);
  /// The live entry under key, copied out under the lock.
  std::optional<Item> find(const std::string& key) const;
  void load();
  void run();

  const std::string file_;
  const Duration persistence_;
  const Options options_;

  mutable std::mutex mu_;  // guards db_
  std::map<std::string, Item> db_;

  std::mutex saveMu_;  // one save at a time, so a later picture is never overwritten by an earlier one

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
  std::thread saver_;
};

/// Loads file (a missing or unreadable one leaves the store empty) and starts
/// the thread that saves it every interval.
std::unique_ptr<Memory> NewMemory(const std::string& file, Duration interval, Options options = {});

/// The process-wide store; empty until SetDefault. A caller's copy keeps the
/// store it got alive through a SetDefault.
std::shared_ptr<Interface> Default();
/// Replaces the process-wide store; the old one is closed and destroyed once
/// no caller holds it any more.
void SetDefault(std::shared_ptr<Memory> memory);

}  // namespace memory
