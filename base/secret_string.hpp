#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/large_block.hpp"
#include "base/secure.hpp"

namespace tainik {

// A standard allocator that overwrites every block before it goes back to the heap. Containers
// built on it hold secrets (passwords, decrypted items, the replies and events that carry them)
// without anyone having to remember a wipe: growth, copies and destruction all free through
// here.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(mappedLarge(bytes) ? allocateLarge(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (mappedLarge(bytes)) {
      wipeLarge(p, bytes);
      releaseLarge(p, bytes);
    } else {
      wipe(p, bytes);
      ::operator delete(p);
    }
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that may hold a secret: decrypted plaintext.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

using SecretBase = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Text that may hold a secret. The allocator wipes every heap block; the destructor also wipes
// the string's inline buffer, where short texts live without any heap block (and where the
// first bytes of a text stay behind when it grows onto the heap). A moved-from SecretString
// keeps such bytes too, until its own destructor runs.
//
// Converts to std::string_view implicitly; converting to std::string makes a copy that nobody
// wipes, so it is explicit (std::string(secret)) and kept for texts that are not secret.
class SecretString : public SecretBase {
 public:
  using SecretBase::SecretBase;
  SecretString() noexcept = default;
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString&) = default;
  SecretString& operator=(SecretString&&) noexcept = default;
  SecretString(const SecretBase& other) : SecretBase(other) {}
  SecretString(SecretBase&& other) noexcept : SecretBase(std::move(other)) {}
  explicit SecretString(std::string_view text) : SecretBase(text.data(), text.size()) {}
  ~SecretString() { wipeInline(); }

  // Empties the text, wiping what it held, and lets its heap block go.
  void wipeAll() {
    if (mappedLarge(capacity() + 1)) {
      wipeLarge(data(), capacity() + 1);
    } else {
      wipe(data(), capacity() + 1);
    }
    SecretBase().swap(*this);  // takes the heap block away to be freed (and wiped)
    wipeInline();
  }

 private:
  void wipeInline() noexcept {
    // Whether the text is on the heap or inline, data() .. capacity() is its whole buffer; once
    // emptied and shrunk it is the inline one, which also covers what growth left behind.
    wipe(data(), capacity() + 1);
    clear();
    shrink_to_fit();
    wipe(data(), capacity() + 1);
  }
};

// Zeroes a stretch of the calling thread's stack below the current frame. Functions that have
// returned leave their locals there (parser buffers, inline strings, hash state), and nothing
// else overwrites them until the stack grows that deep again. Called where a task or a worker's
// job has just returned, so the frames it used are below.
void scrubStack();

// Takes the text written so far out of `written` and leaves it empty: a writer of a very long
// text (the state event of a large vault, tens of megabytes) hands it on piece by piece through
// one, so that the text is never held whole.
using Spill = std::function<void(SecretString& written)>;

}  // namespace tainik
