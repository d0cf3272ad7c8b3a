/*
 * Gives access to two ZIP archives linked into the executable and unpacks entries with libzip.
 * Core and Tunnel only wrap the linked bytes in spans; readZipFile and readZipAll open such a span
 * through openArchive and have readEntry decompress into a string. Archive and Entry release the
 * libzip handles on every return path, and libzip's errors are turned into text before the objects
 * holding them are released.
 */
#include "tarnik-gui/binary/binary.h"

#include <zip.h>

#include <map>
#include <memory>

// The archives' bytes, from the assembler files that cmake/payload.cmake generates.
extern "C" {
// Only the addresses of these symbols matter: start is the first byte, end is one past the last,
// and the pair forms the span.
extern const unsigned char tarnik_payload_core_start[];
extern const unsigned char tarnik_payload_core_end[];
extern const unsigned char tarnik_payload_tarnik_start[];
extern const unsigned char tarnik_payload_tarnik_end[];
}

#ifndef TARNIK_EXE_SUFFIX
#define TARNIK_EXE_SUFFIX ""
#endif

namespace binary {
namespace {

struct ArchiveCloser {
  // Read only: nothing to write back, so discard rather than close.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

/// Closes the entry's reader on every way out; Close reports what the last
/// check (the checksum at the end) found.
class Entry {
 public:
  explicit Entry(zip_file_t* f) : f_(f) {}
  ~Entry() {
    if (f_) zip_fclose(f_);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  zip_file_t* Get() const { return f_; }
  // Clearing f_ first keeps the destructor from closing the same reader again. Call it once at
  // most, and only on an entry that opened, since f_ goes to libzip unchecked.
  int Close() {
    zip_file_t* f = f_;
    f_ = nullptr;
    return zip_fclose(f);
  }

 private:
  zip_file_t* f_;
};

// Copies the message and leaves err to the caller, who must build the failure before calling
// zip_error_fini.
std::unexpected<support::Error> zipFail(zip_error_t* err) {
  return support::Fail(std::string("zip: ") + zip_error_strerror(err));
}

support::Result<std::string> readEntry(zip_t* archive, zip_uint64_t index, const std::string& name) {
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The recorded size only saves reallocations; the length of the result comes from the bytes
  // actually read.
  if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);

  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry.Get()) return zipFail(zip_get_error(archive));
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(entry.Get(), buf, sizeof buf);
    if (n < 0) return support::Fail("read " + name + ": " + zip_file_strerror(entry.Get()));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // A non-zero code drops the bytes even though every read succeeded, so the caller gets either
  // the complete entry or an error.
  if (int code = entry.Close(); code != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    auto fail = support::Fail("read " + name + ": " + zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail;
  }
  return out;
}

}  // namespace

std::span<const unsigned char> Core() { return {tarnik_payload_core_start, tarnik_payload_core_end}; }
std::span<const unsigned char> Tunnel() { return {tarnik_payload_tarnik_start, tarnik_payload_tarnik_end}; }

// Adjacent literals join at compile time: with the suffix ".exe" this is "core.exe", with the
// empty default "core".
const char* CoreFileName() { return "core" TARNIK_EXE_SUFFIX; }
const char* TunnelFileName() { return "tarnik" TARNIK_EXE_SUFFIX; }

namespace {

// The archive over borrowed bytes (they live as long as the program).
support::Result<Archive> openArchive(std::span<const unsigned char> archive) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the bytes. It does not copy them either, so they must outlive
  // the archive; both readers below keep the archive local and return strings of their own.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (!source) {
    auto fail = zipFail(&err);
    zip_error_fini(&err);
    return fail;
  }
  Archive zip(zip_open_from_source(source, ZIP_RDONLY, &err));
  if (!zip) {
    // The archive takes the source only when it opens.
    zip_source_free(source);
    auto fail = zipFail(&err);
    zip_error_fini(&err);
    return fail;
  }
  zip_error_fini(&err);
  return zip;
}

}  // namespace

support::Result<std::string> readZipFile(std::span<const unsigned char> archive, const std::string& name) {
  auto zip = openArchive(archive);
  if (!zip) return std::unexpected(zip.error());
  zip_int64_t count = zip_get_num_entries(zip->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Raw bytes of the stored name, so the match is exact.
    const char* entryName = zip_get_name(zip->get(), index, ZIP_FL_ENC_RAW);
    // The first match wins, and an entry whose name cannot be read is passed over.
    if (entryName && name == entryName) return readEntry(zip->get(), index, name);
  }
  return support::Fail("file " + name + " not found in zip");
}

support::Result<std::map<std::string, std::string>> readZipAll(std::span<const unsigned char> archive) {
  auto zip = openArchive(archive);
  if (!zip) return std::unexpected(zip.error());
  std::map<std::string, std::string> files;
  zip_int64_t count = zip_get_num_entries(zip->get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* entryName = zip_get_name(zip->get(), index, ZIP_FL_ENC_RAW);
    // Here an unreadable name ends the whole call, as does an entry that fails to read; no partial
    // map is returned.
    if (!entryName) return zipFail(zip_get_error(zip->get()));
    auto bytes = readEntry(zip->get(), index, entryName);
    if (!bytes) return std::unexpected(bytes.error());
    // If a name is stored twice, the later entry replaces the earlier one, whereas readZipFile
    // returns the first.
    files[entryName] = std::move(*bytes);
  }
  return files;
}

}  // namespace binary
