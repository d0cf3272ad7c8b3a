// tarnik-pack OUTPUT ENTRY INPUT: writes OUTPUT as a ZIP archive holding one
// entry named ENTRY, the bytes of INPUT compressed with Deflate.
// tarnik-pack OUTPUT --dir DIR: every file under DIR, named by its path
// below DIR ("index.html", "assets/x.js"). The build uses it to make the
// manager's payload archives and its compiled pages.

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

int fail(const std::string& what, const char* reason) {
  std::fprintf(stderr, "tarnik-pack: %s: %s\n", what.c_str(), reason);
  return 1;
}

// (entry name, file) for every regular file under `dir`, in name order so
// the archive's bytes do not depend on the order the folder lists.
std::vector<std::pair<std::string, std::string>> listFolder(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.emplace_back(std::filesystem::relative(it->path(), dir).generic_string(), it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: tarnik-pack OUTPUT ENTRY INPUT | tarnik-pack OUTPUT --dir DIR\n", stderr);
    return 2;
  }
  const std::string output = argv[1];
  std::vector<std::pair<std::string, std::string>> entries;
  if (std::string(argv[2]) == "--dir") {
    entries = listFolder(argv[3]);
    if (entries.empty()) return fail("read " + std::string(argv[3]), "no files in this folder");
  } else {
    entries.emplace_back(argv[2], argv[3]);
  }

  int code = 0;
  // Always a fresh archive: an old one at OUTPUT is replaced, not added to.
  Archive archive(zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    int rc = fail("open " + output, zip_error_strerror(&err));
    zip_error_fini(&err);
    return rc;
  }

  for (const auto& [entry, input] : entries) {
    // The source reads all of the file (length -1) when the archive is
    // written. Once added, the archive owns it; before that, it is ours to free.
    zip_source_t* source = zip_source_file(archive.get(), input.c_str(), 0, -1);
    if (!source) return fail("read " + input, zip_strerror(archive.get()));
    zip_int64_t index = zip_file_add(archive.get(), entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail("add " + entry, zip_strerror(archive.get()));
    }
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
      return fail("compress " + entry, zip_strerror(archive.get()));
  }

  // zip_close writes and frees the archive; when it fails the archive is
  // left as it was and is still ours to discard.
  zip_t* raw = archive.release();
  if (zip_close(raw) != 0) {
    int rc = fail("write " + output, zip_strerror(raw));
    zip_discard(raw);
    return rc;
  }
  return 0;
}
