/*
 * Keeps files as shared nodes, each with its current content and the content last synced, reached
 * through two maps of names. Operations change the visible map; syncDir() copies one folder's
 * names into the durable map, and crash() makes the durable map the visible one again. Writers
 * share the node itself, so content and names become durable separately: sync() for the first,
 * syncDir() for the second. Nearly every operation first asks planned(), which counts the call and
 * may return an errno before anything has changed.
 */
#include "platform/memory/memory_file_system.hpp"

#include <cerrno>
#include <cstdio>

namespace tainik {

// Holds the node rather than its name, so it keeps writing to the same file after a rename. It
// refers back to the file system, which must outlive it.
class MemoryFileSystem::MemoryWriter final : public FileSystem::Writer {
 public:
  MemoryWriter(MemoryFileSystem& owner, std::shared_ptr<Node> node, std::filesystem::path path)
      : owner_(owner), node_(std::move(node)) {
    path_ = std::move(path);
  }

  int append(std::string_view data) override {
    if (const int error = owner_.planned(Op::kAppend); error != 0) return error;
    // All or nothing: a refused append leaves the content as it was. With 1000 bytes used and a
    // capacity of 1500, 1000 more give ENOSPC while 400 more fit.
    if (owner_.capacity_ && owner_.used() + data.size() > *owner_.capacity_) return ENOSPC;
    node_->data.append(data);
    return 0;
  }
  int sync() override {
    if (const int error = owner_.planned(Op::kSync); error != 0) return error;
    node_->synced = node_->data;
    return 0;
  }
  int close() override {
    // From here on the node takes up space only while a name still refers to it.
    std::erase(owner_.open_, node_);
    return 0;
  }

 private:
  MemoryFileSystem& owner_;
  std::shared_ptr<Node> node_;
};

// Counts the call even when it is about to fail. Read-only is checked first, so an EROFS does not
// use up a planned failure.
int MemoryFileSystem::planned(Op op) {
  ++calls_[op];
  if (readOnly_ && op != Op::kRead && op != Op::kNames && op != Op::kSyncDir && op != Op::kSync) {
    return EROFS;
  }
  auto found = plans_.find(op);
  if (found == plans_.end() || found->second.times == 0) return 0;
  // A count of 2 fails two calls and then rests at 0; a negative one is never lowered, so it fails
  // until heal() or a new plan.
  if (found->second.times > 0) --found->second.times;
  return found->second.error;
}

FileSystem::Read MemoryFileSystem::read(const std::filesystem::path& path) {
  if (const int error = planned(Op::kRead); error != 0) return {error, {}};
  if (dirs_.contains(path)) return {EISDIR, {}};
  const auto found = names_.find(path);
  if (found == names_.end()) return {ENOENT, {}};
  return {0, found->second->data};
}

int MemoryFileSystem::makeDirs(const std::filesystem::path& dir) {
  // A folder that exists returns before planned(), so it neither counts as a call nor meets a
  // planned failure.
  if (dirs_.contains(dir)) return 0;
  if (const int error = planned(Op::kMakeDirs); error != 0) return error;
  // Walks from the folder up to the root, whose parent is itself and which ends the loop without
  // being recorded.
  for (std::filesystem::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    if (names_.contains(p)) return ENOTDIR;
    dirs_.insert(p);
  }
  return 0;
}

std::unique_ptr<FileSystem::Writer> MemoryFileSystem::createTemporary(
    const std::filesystem::path& dir, std::string_view prefix, int& error) {
  error = planned(Op::kCreate);
  if (error == 0 && !dirs_.contains(dir)) error = ENOENT;
  if (error != 0) return nullptr;
  char suffix[8];
  // The remainder keeps the number to six digits, which with the terminating zero fit the buffer:
  // the first file gets "000001".
  std::snprintf(suffix, sizeof suffix, "%06u", ++serial_ % 1000000);
  const std::filesystem::path path = dir / (std::string(prefix) + suffix);
  auto node = std::make_shared<Node>();
  names_[path] = node;
  open_.push_back(node);
  return std::make_unique<MemoryWriter>(*this, std::move(node), path);
}

int MemoryFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int error = planned(Op::kRename); error != 0) return error;
  const auto found = names_.find(from);
  if (found == names_.end()) return ENOENT;
  if (dirs_.contains(to)) return EISDIR;
  auto node = found->second;
  names_.erase(found);
  // A file already named `to` loses that name but lives on under any other link. The durable map
  // still has the old names until syncDir().
  names_[to] = std::move(node);
  return 0;
}

int MemoryFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int error = planned(Op::kLink); error != 0) return error;
  const auto found = names_.find(from);
  if (found == names_.end()) return ENOENT;
  if (names_.contains(to) || dirs_.contains(to)) return EEXIST;
  // Both names now share one node, so a write through either shows in both and the bytes count
  // once in used().
  names_[to] = found->second;
  return 0;
}

int MemoryFileSystem::remove(const std::filesystem::path& path) {
  if (const int error = planned(Op::kRemove); error != 0) return error;
  return names_.erase(path) == 1 ? 0 : ENOENT;
}

int MemoryFileSystem::names(const std::filesystem::path& dir, std::vector<std::string>& out) {
  if (const int error = planned(Op::kNames); error != 0) return error;
  for (const auto& named : names_) {
    if (named.first.parent_path() == dir) out.push_back(named.first.filename().string());
  }
  return 0;
}

int MemoryFileSystem::syncDir(const std::filesystem::path& dir) {
  if (const int error = planned(Op::kSyncDir); error != 0) return error;
  // Dropping the folder's old durable names first is what makes removals and renames survive a
  // crash; copying alone would bring the old names back.
  std::erase_if(durable_, [&](const auto& named) { return named.first.parent_path() == dir; });
  for (const auto& [path, node] : names_) {
    if (path.parent_path() == dir) durable_[path] = node;
  }
  return 0;
}

void MemoryFileSystem::fail(Op op, int error, int times) { plans_[op] = {error, times}; }

void MemoryFileSystem::heal() {
  plans_.clear();
  capacity_.reset();
  readOnly_ = false;
}

void MemoryFileSystem::crash() {
  names_ = durable_;
  open_.clear();
  // A durable name whose content was never synced comes back as an empty file.
  for (auto& [path, node] : names_) node->data = node->synced;
}

void MemoryFileSystem::put(const std::filesystem::path& path, std::string data) {
  makeDirs(path.parent_path());
  // The content starts out as already synced, so with the durable name below the file survives
  // crash().
  auto node = std::make_shared<Node>(Node{data, data});
  names_[path] = node;
  durable_[path] = std::move(node);
}

std::optional<std::string> MemoryFileSystem::contents(const std::filesystem::path& path) const {
  const auto found = names_.find(path);
  if (found == names_.end()) return std::nullopt;
  return found->second->data;
}

std::vector<std::filesystem::path> MemoryFileSystem::files() const {
  std::vector<std::filesystem::path> out;
  for (const auto& named : names_) out.push_back(named.first);
  return out;
}

std::size_t MemoryFileSystem::calls(Op op) const {
  const auto found = calls_.find(op);
  return found == calls_.end() ? 0 : found->second;
}

// A set of node pointers, so a file with several names, or one both named and open, appears once.
// Open nodes are included because a removed file keeps its space until its writer closes.
std::set<const MemoryFileSystem::Node*> MemoryFileSystem::live() const {
  std::set<const Node*> nodes;
  for (const auto& named : names_) nodes.insert(named.second.get());
  for (const auto& node : open_) nodes.insert(node.get());
  return nodes;
}

std::size_t MemoryFileSystem::used() const {
  std::size_t bytes = 0;
  for (const Node* node : live()) bytes += node->data.size();
  return bytes;
}

}  // namespace tainik
