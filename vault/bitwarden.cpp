/*
 * Recognises, opens and, for tests, produces Bitwarden's JSON exports. For a protected file,
 * control runs from readBitwarden() through derive(), which turns the password into one key, and
 * stretched(), which splits that into a cipher key and a MAC key, to open(), which is called first
 * on the validation string and then on the data. That order tells a wrong password from a damaged
 * file. sealString() and bitwardenSeal() go the opposite way with the same derivation helpers.
 * Nothing is kept between calls, and failures to read a file are reported as VaultError with a
 * message for the user.
 */
#include "vault/bitwarden.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

#include "base/bytes.hpp"
#include "base/pbkdf2.hpp"
#include "base/vault_error.hpp"
#include "base/wiping_resource.hpp"

namespace tainik {
namespace {

const char* const kDamaged = "Файл экспорта Bitwarden повреждён";
const char* const kWrongPassword = "Неверный пароль файла экспорта Bitwarden";

// Both keys are 32 bytes: `enc` is for AES-256-CBC, `mac` for HMAC-SHA256.
struct Keys {
  SecretBytes enc, mac;
};

// Runs only the expand half of HKDF: `key` already comes from a password derivation and is used as
// the pseudorandom key directly, so there is no extract step and no salt. The 32 bytes asked for
// are exactly one SHA-256 block of output.
SecretBytes hkdfExpand(const SecretBytes& key, std::string_view info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free);
  // A failed fetch leaves this null too, so the one test of `ctx` before deriving covers both
  // steps.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA256";
  std::string infoText(info);
  // The parameters hold pointers, not copies, so `mode`, `digest` and `infoText` must live until
  // the derivation is done. `infoText` exists because the macro wants a pointer to non-const data.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                              key.size()),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_INFO, infoText.data(), infoText.size()),
      OSSL_PARAM_END};
  SecretBytes out(32);
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    throw VaultError("Не удалось вычислить ключ файла Bitwarden");
  return out;
}

// The different labels give two unrelated keys from one. They are part of the file format:
// changing either makes existing exports fail the MAC check.
Keys stretched(const SecretBytes& key) { return {hkdfExpand(key, "enc"), hkdfExpand(key, "mac")}; }

// Authenticates `a` followed directly by `b`, with no separator. The boundary is still unambiguous
// because the callers pass a 16-byte iv as `a`.
Bytes hmac(const SecretBytes& key, std::span<const std::uint8_t> a,
           std::span<const std::uint8_t> b) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                        EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string("digest", digest, 0), OSSL_PARAM_END};
  Bytes out(32);
  std::size_t size = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_MAC_update(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1)
    throw VaultError("Не удалось проверить файл Bitwarden");
  return out;
}

// "2.<iv>|<data>|<mac>": AES-256-CBC with an HMAC-SHA256 of iv and data. Nothing when the MAC
// does not hold (the wrong key); a malformed string is damaged.
std::optional<SecretString> open(std::string_view text, const Keys& keys) {
  if (!text.starts_with("2.")) throw VaultError(kDamaged);
  text.remove_prefix(2);
  const auto bar1 = text.find('|');
  // A missing first bar is passed on as npos, so the single test below catches a string with no
  // bar or with one. For "aa|bbb|cc" the bars are at 2 and 6, and the parts are cut as (0, 2), (3,
  // 3) and from 7 on.
  const auto bar2 = bar1 == std::string_view::npos ? bar1 : text.find('|', bar1 + 1);
  if (bar2 == std::string_view::npos) throw VaultError(kDamaged);
  const auto iv = base64Decode(text.substr(0, bar1));
  const auto data = base64Decode(text.substr(bar1 + 1, bar2 - bar1 - 1));
  const auto mac = base64Decode(text.substr(bar2 + 1));
  // The sizes are settled before use: the cipher reads 16 bytes of iv, the comparison below reads
  // 32 bytes of mac, and CBC data comes in whole 16-byte blocks. The 1 GiB cap keeps the length
  // within the int that OpenSSL takes.
  if (!iv || !data || !mac || iv->size() != 16 || mac->size() != 32 || data->empty() ||
      data->size() % 16 != 0 || data->size() > (std::size_t{1} << 30))
    throw VaultError(kDamaged);
  // The MAC is checked before anything is decrypted. Once it holds, the key is right, so a later
  // padding failure is reported as damage and not as a wrong key.
  const Bytes expected = hmac(keys.mac, *iv, *data);
  if (CRYPTO_memcmp(expected.data(), mac->data(), 32) != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // OpenSSL may write up to one block more than the input length while decrypting, hence the 16
  // spare bytes. Only `written + last` of them are text; the padding is left out of the result.
  SecretBytes out(data->size() + 16);
  int written = 0, last = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.enc.data(), iv->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &written, data->data(),
                        static_cast<int>(data->size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &last) != 1)
    throw VaultError(kDamaged);
  return SecretString(asText(std::span(out).first(static_cast<std::size_t>(written + last))));
}

std::string sealString(std::string_view plain, const Keys& keys) {
  Bytes iv(16);
  RAND_bytes(iv.data(), 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // CBC padding adds from 1 to 16 bytes: the 10 bytes of "validation" become 16, and a 32-byte
  // text becomes 48.
  Bytes out(plain.size() + 16);
  int written = 0, last = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.enc.data(), iv.data());
  EVP_EncryptUpdate(ctx.get(), out.data(), &written,
                    reinterpret_cast<const std::uint8_t*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last);
  out.resize(static_cast<std::size_t>(written + last));
  // The MAC covers the raw iv and ciphertext, not their base64 text, just as open() checks it
  // after decoding.
  return "2." + base64Encode(iv) + "|" + base64Encode(out) + "|" +
         base64Encode(hmac(keys.mac, iv, out));
}

// An absent or null member gives `otherwise`; one that is present but not an integer, such as
// "5000" in quotes or 3.5, marks the file as damaged.
std::int64_t wholeOf(const json::object& o, std::string_view key, std::int64_t otherwise) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return otherwise;
  if (!v->is_int64() && !v->is_uint64()) throw VaultError(kDamaged);
  return v->to_number<std::int64_t>();
}

SecretBytes derive(const json::object& file, const SecretString& password) {
  const auto salt = stringMember(file, "salt");
  if (!salt || salt->empty()) throw VaultError(kDamaged);
  // A file that names no kind is taken as PBKDF2. A missing iteration count becomes 0, which is
  // below the minimum of both kinds and so is refused.
  const std::int64_t type = wholeOf(file, "kdfType", 0);
  const std::int64_t iterations = wholeOf(file, "kdfIterations", 0);
  SecretBytes key(32);
  if (type == 0) {
    // The count comes from the file and decides how long the derivation runs, so it is bounded
    // before any work starts. The upper bound also makes the cast to 32 bits lossless.
    if (iterations < 5000 || iterations > 10'000'000) {
      throw VaultError("Файл Bitwarden требует " + std::to_string(iterations) +
                       " итераций PBKDF2: допустимо от 5000 до 10000000");
    }
    // The salt is used as the bytes of its text. Even when it looks like base64 it is not decoded,
    // and decoding it would give a different key.
    pbkdf2HmacSha256(asBytes(password), asBytes(*salt), static_cast<std::uint32_t>(iterations),
                     key);
    return key;
  }
  if (type == 1) {
    const std::int64_t memory = wholeOf(file, "kdfMemory", 64);  // MiB
    const std::int64_t parallelism = wholeOf(file, "kdfParallelism", 4);
    if (memory < 1 || memory > 1024) {
      throw VaultError("Файл Bitwarden требует " + std::to_string(memory) +
                       " МиБ памяти Argon2, больше предела 1024 МиБ");
    }
    if (iterations < 1 || iterations > 100) {
      throw VaultError("Файл Bitwarden требует " + std::to_string(iterations) +
                       " проходов Argon2, больше предела 100");
    }
    // Argon2 needs at least 8 KiB of memory per lane. 64 lanes need 512 KiB, which fits in the
    // smallest accepted memory of 1 MiB, so these ranges cannot contradict each other.
    if (parallelism < 1 || parallelism > 64) throw VaultError(kDamaged);
    // Unlike PBKDF2 above, Argon2 gets the SHA-256 of the salt's text. This also meets its minimum
    // salt length of 8 bytes, however short the text is.
    SecretBytes saltHash(32);
    unsigned int size = 0;
    EVP_Digest(salt->data(), salt->size(), saltHash.data(), &size, EVP_sha256(), nullptr);
    if (argon2id_hash_raw(static_cast<std::uint32_t>(iterations),
                          static_cast<std::uint32_t>(memory * 1024),
                          static_cast<std::uint32_t>(parallelism), password.data(), password.size(),
                          saltHash.data(), saltHash.size(), key.data(), key.size()) != ARGON2_OK)
      throw VaultError("Не хватило памяти для ключа файла Bitwarden");
    return key;
  }
  throw VaultError("Файл Bitwarden зашифрован неизвестным способом");
}

}  // namespace

// Searches the text without parsing it, so an export that was cut short can still be recognised
// here and then be reported as damaged by readBitwarden(). The names are matched at any depth,
// which makes this a guess at the format and not a validation.
bool looksLikeBitwarden(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{' &&
         text.find("\"encrypted\"") != std::string_view::npos &&
         (text.find("\"items\"") != std::string_view::npos ||
          text.find("\"data\"") != std::string_view::npos);
}

// A missing member or one that is not a boolean counts as not protected; for an encrypted file,
// readBitwarden() then takes it as sealed with the account's key.
bool bitwardenNeedsPassword(const json::object& file) {
  const json::value* p = file.if_contains("passwordProtected");
  return p != nullptr && p->is_bool() && p->get_bool();
}

json::object readBitwarden(std::string_view text, const std::optional<SecretString>& password) {
  json::object file;
  try {
    json::value parsed = json::parse(text, wipingStorage());
    if (!parsed.is_object()) throw VaultError(kDamaged);
    file = std::move(parsed.get_object());
  } catch (const VaultError&) {
    throw;
  } catch (const std::exception&) {
    throw VaultError(kDamaged);
  }
  const json::value* encrypted = file.if_contains("encrypted");
  if (encrypted == nullptr || !encrypted->is_bool()) throw VaultError(kDamaged);
  // A plain export is returned whole, and a password given with it is ignored.
  if (!encrypted->get_bool()) return file;
  // Tested before the password, so the user is not asked for one that could not open this file.
  if (!bitwardenNeedsPassword(file)) {
    throw VaultError(
        "Этот экспорт Bitwarden зашифрован ключом учётной записи и открывается только в ней: "
        "экспортируйте заново в формате «.json (Encrypted)» с паролем файла или в обычный .json");
  }
  if (!password || password->empty()) throw VaultError("Введите пароль файла экспорта Bitwarden");
  // The slow step. Limits broken by the file's parameters are reported from here, before the
  // sealed strings are looked at.
  const Keys keys = stretched(derive(file, *password));
  const auto check = stringMember(file, "encKeyValidation_DO_NOT_EDIT");
  const auto data = stringMember(file, "data");
  if (!check || !data) throw VaultError(kDamaged);
  // Opening is the whole test: the MAC holds only under the right key, and the text inside is not
  // compared with anything.
  if (!open(*check, keys)) throw VaultError(kWrongPassword);
  // The key has just been proved by the validation string, so a MAC that fails here means altered
  // data, not a wrong password.
  const auto plain = open(*data, keys);
  if (!plain) throw VaultError(kDamaged);
  try {
    json::value inner = json::parse(*plain, wipingStorage());
    if (!inner.is_object()) throw VaultError(kDamaged);
    return std::move(inner.get_object());
  } catch (const VaultError&) {
    throw;
  } catch (const std::exception&) {
    throw VaultError(kDamaged);
  }
}

// Makes the PBKDF2 kind of export that readBitwarden() opens. The iteration count is not checked
// here, but derive() refuses fewer than 5000 on reading. `salt` goes into the key and the file as
// the same text, and the kdfType of 0 has to match the derivation used here.
SecretString bitwardenSeal(std::string_view plain, std::string_view password, std::string_view salt,
                           std::uint32_t iterations) {
  SecretBytes key(32);
  pbkdf2HmacSha256(asBytes(password), asBytes(salt), iterations, key);
  const Keys keys = stretched(key);
  json::object file{{"encrypted", true},
                    {"passwordProtected", true},
                    {"salt", salt},
                    {"kdfType", 0},
                    {"kdfIterations", iterations},
                    {"encKeyValidation_DO_NOT_EDIT", sealString("validation", keys)},
                    {"data", sealString(plain, keys)}};
  return SecretString(json::serialize(file));
}

}  // namespace tainik
