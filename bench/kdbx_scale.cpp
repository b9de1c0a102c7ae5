// Reading and importing a large KeePass database, beside KeePassXC's own reading of it:
//   bench/make_kdbx.py /tmp/10000.kdbx пароль 10000
//   build/bin/kdbx_scale /tmp/10000.kdbx пароль
// The file's Argon2 is cheap (1 MiB, 2 passes), so the figures are the time after the key; the
// same run times `keepassxc-cli export -f csv` of the file, when that program is installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file.hpp"
#include "base/temp_dir.hpp"
#include "vault/kdbx.hpp"
#include "vault/vault.hpp"

using namespace tainik;

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kdbx_scale <file.kdbx> <password>\n");
    return 2;
  }
  const auto text = readFile(argv[1]);
  if (!text) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const SecretBytes file(text->begin(), text->end());
  TempDir dir;
  Vault vault(dir / "vault.json");
  vault.create("bench password");
  auto start = std::chrono::steady_clock::now();
  const SecretBytes key = kdbxCompositeKey(SecretString(argv[2]), std::nullopt);
  const KdbxFile db = readKdbx(file, key);
  const double read = since(start);
  start = std::chrono::steady_clock::now();
  const CsvImport report = vault.importKdbx(db);
  const double imported = since(start);
  std::printf("entries %zu: read %.1f ms, import into the vault %.1f ms, total %.1f ms\n",
              db.entries.size(), read, imported, read + imported);
  std::printf("imported %lld\n", static_cast<long long>(report.imported()));

  // The peer's own reading of the same file, password on its standard input.
  const std::string command = std::string("printf '%s\\n' '") + argv[2] +
                              "' | keepassxc-cli export -q -f csv '" + argv[1] + "' > /dev/null";
  start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double peer = since(start);
  if (rc == 0) {
    std::printf("keepassxc-cli export -f csv: %.1f ms (ratio %.2f)\n", peer,
                (read + imported) / peer);
  }
  return 0;
}
