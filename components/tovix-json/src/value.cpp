/*
 * Backs two forms of a JSON document, nodes parsed from text and `Json` values, and reads either
 * one through `View`. A text root keeps its payload right behind a header whose arena holds the
 * rest of the document. Copying a node therefore measures its tree, clones it into one arena and
 * hands that arena to the new root; cloned inner nodes and borrowed ones point at storage they do
 * not free. Arena blocks come from and return to a small spare list of the current thread. `View`
 * looks at its node first and falls back to its `Json`, so callers check `kind()` before a typed
 * accessor.
 */
#include "tovix/json/value.hpp"

#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "text_store.hpp"

#include "tovix/json/text.hpp"

namespace tovix::json::detail {
namespace {

// Blocks of freed documents kept by one thread for the next documents it reads, so that reading
// document after document takes no new storage (freed storage given back to the system would
// come back as fresh pages, each a fault on first touch). Plain data, so that it stays usable
// while the thread's other objects are destroyed; the closer below empties it at thread end.
struct SpareBlocks {
  BlockHeader* head = nullptr;
  std::size_t count = 0;
  std::size_t bytes = 0;
  // Set when the thread's closer has run; a block released after that is freed directly, since
  // nothing would empty the list again.
  bool closed = false;
};
// Both limits apply together: a fifth block is freed however small it is, and a block is freed
// when it would lift the kept sum above 1,048,576 bytes.
constexpr std::size_t MAX_SPARE_BLOCKS = 4;
constexpr std::size_t MAX_SPARE_BYTES = std::size_t{1} << 20;

thread_local SpareBlocks spare_blocks;

// Kept apart from the list itself, because a list with a destructor of its own could not be used
// once that destructor had run.
struct SpareBlocksCloser {
  bool armed = false;
  ~SpareBlocksCloser() {
    SpareBlocks& spare = spare_blocks;
    spare.closed = true;
    while (spare.head != nullptr) {
      // The link lives inside the block, so it is read before the block is deleted.
      BlockHeader* next = spare.head->next;
      ::operator delete(spare.head);
      spare.head = next;
    }
    spare.count = 0;
    spare.bytes = 0;
  }
};
thread_local SpareBlocksCloser spare_blocks_closer;

}  // namespace

// Takes the first spare block that is long enough, not the best fitting one, so the result may be
// much longer than asked for; callers find the real end through `bytes`. The `next` of a reused
// block is stale until the arena links it.
BlockHeader* acquire_block(std::size_t min_bytes) {
  SpareBlocks& spare = spare_blocks;
  // Walks the links rather than the blocks, so that unlinking the head and unlinking a later block
  // are the same assignment.
  for (BlockHeader** at = &spare.head; *at != nullptr; at = &(*at)->next) {
    BlockHeader* block = *at;
    if (block->bytes < min_bytes) continue;
    *at = block->next;
    --spare.count;
    spare.bytes -= block->bytes;
    return block;
  }
  auto* block = static_cast<BlockHeader*>(::operator new(min_bytes));
  block->next = nullptr;
  block->bytes = min_bytes;
  return block;
}

void release_block(BlockHeader* block) noexcept {
  SpareBlocks& spare = spare_blocks;
  // With 900,000 bytes kept, a block of 200,000 is freed, as 1,100,000 exceeds the limit. Testing
  // `closed` first also keeps a late release from touching the closer after its destruction.
  if (!spare.closed && spare.count < MAX_SPARE_BLOCKS && spare.bytes + block->bytes <= MAX_SPARE_BYTES) {
    spare_blocks_closer.armed = true;  // the first use registers the closer for this thread
    block->next = spare.head;
    spare.head = block;
    ++spare.count;
    spare.bytes += block->bytes;
    return;
  }
  ::operator delete(block);
}

}  // namespace tovix::json::detail

namespace tovix::json {

namespace {

// Saturates instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t clamp32(std::size_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Empty strings and empty containers count as having no payload, so copies of them need no storage
// and keep a null `data_`.
bool has_payload(const TextNode& n) {
  return (n.kind == Kind::String || n.kind == Kind::Array || n.kind == Kind::Object) && n.size_ != 0;
}

// Bytes of storage the payload of `n` and everything inside it take.
std::size_t payload_bytes(const TextNode& n) {
  // A scalar adds nothing of its own, because its node is already counted in the array or member
  // list that holds it.
  if (!has_payload(n)) return 0;
  constexpr std::size_t ALIGN = alignof(std::max_align_t);
  switch (n.kind) {
    case Kind::String: return n.size_;
    case Kind::Array: {
      // The extra ALIGN covers the padding the arena may insert before this array, which keeps the
      // total an upper bound.
      std::size_t total = n.size_ * sizeof(TextNode) + ALIGN;
      for (const TextNode& item : n.items()) total += payload_bytes(item);
      return total;
    }
    case Kind::Object: {
      std::size_t total = n.size_ * sizeof(TextMember) + ALIGN;
      for (const TextMember& m : n.members()) total += m.key.size() + payload_bytes(m.value);
      return total;
    }
    default: return 0;
  }
}

// A copy of `src` whose payload (placed at `at`) and everything inside it live in `arena`.
void clone_payload(const TextNode& src, TextNode& out, void* at, detail::TextArena& arena);

TextNode clone_into(const TextNode& src, detail::TextArena& arena) {
  // The shallow copy brings kind, positions, scalar value and size; clearing `data_` keeps an
  // empty copy from pointing into the source's storage.
  TextNode out = TextNode::borrowed(src);
  out.data_ = nullptr;
  if (!has_payload(src)) return out;
  // String bytes need no alignment, while nodes and members are constructed in place and do.
  void* at = src.kind == Kind::String ? static_cast<void*>(arena.bytes(src.size_))
                                      : arena.allocate(src.size_ * (src.kind == Kind::Array ? sizeof(TextNode)
                                                                                            : sizeof(TextMember)));
  clone_payload(src, out, at, arena);
  return out;
}

void clone_payload(const TextNode& src, TextNode& out, void* at, detail::TextArena& arena) {
  switch (src.kind) {
    case Kind::String: std::memcpy(at, src.data_, src.size_); break;
    case Kind::Array: {
      auto* items = static_cast<TextNode*>(at);
      // The storage is raw, hence placement new. These clones do not own their data, so the arena
      // can drop its blocks without destroying them one by one.
      for (std::size_t k = 0; k < src.size_; ++k) new (items + k) TextNode(clone_into(src.items()[k], arena));
      break;
    }
    case Kind::Object: {
      auto* members = static_cast<TextMember*>(at);
      for (std::size_t k = 0; k < src.size_; ++k) {
        const TextMember& m = src.members()[k];
        new (members + k) TextMember{arena.copy(m.key), m.key_last, clone_into(m.value, arena)};
      }
      break;
    }
    default: break;
  }
  out.data_ = at;
}

}  // namespace

// The top payload goes behind a new root header and whatever lies below it into the arena, so a
// copy shares nothing with `other`, even when `other` is a borrowed inner node.
TextNode::TextNode(const TextNode& other) : TextNode(borrowed(other)) {
  data_ = nullptr;
  if (!has_payload(other)) return;
  const std::size_t own = other.kind == Kind::String  ? other.size_
                          : other.kind == Kind::Array ? other.size_ * sizeof(TextNode)
                                                      : other.size_ * sizeof(TextMember);
  void* at = detail::allocate_root(own);
  // Ownership and pointer are set before cloning starts. The delegated constructor has already
  // finished, so a throw from here on runs the destructor, which must find both in step.
  owns_ = true;
  data_ = at;
  // The measured size includes the top payload too, so the first block is large enough for
  // everything cloned below it.
  detail::TextArena arena(payload_bytes(other));
  clone_payload(other, *this, at, arena);
  detail::RootHeader* header = detail::header_of(at);
  // Arenas cannot be assigned, so the header's empty one is destroyed and the filled one is moved
  // into its place. Blocks keep their addresses, and the pointers cloned above stay valid.
  header->arena.~TextArena();
  new (&header->arena) detail::TextArena(std::move(arena));
}

TextNode& TextNode::operator=(const TextNode& other) {
  // The copy is complete before the old storage goes, so a failed allocation leaves this node as
  // it was and `other` may lie inside this node's own tree.
  if (this != &other) *this = TextNode(other);
  return *this;
}

TextNode& TextNode::operator=(TextNode&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(TextNode));
    // `other` still points at the payload but no longer frees it; it now borrows from this node.
    other.owns_ = false;
  }
  return *this;
}

void TextNode::release() noexcept {
  if (!owns_) return;
  // Cleared first, so a second call does nothing.
  owns_ = false;
  detail::RootHeader* header = detail::header_of(data_);
  header->~RootHeader();
  ::operator delete(header);
}

// The result shares the node's storage and must not be used after the owner of that storage is
// gone.
TextNode TextNode::borrowed(const TextNode& node) noexcept {
  TextNode out;
  std::memcpy(static_cast<void*>(&out), &node, sizeof(TextNode));
  out.owns_ = false;
  return out;
}

// Members are not copied: the caller's array must outlive the node.
TextNode TextNode::object_over(std::span<const TextMember> members, Position first, Position last) noexcept {
  TextNode out;
  out.kind = Kind::Object;
  out.set_first(first);
  out.set_last(last);
  out.size_ = members.size();
  out.data_ = members.empty() ? nullptr : members.data();
  return out;
}

// Large documents (a byte array of a whole session) hold millions of scalar nodes.
static_assert(sizeof(TextNode) <= 40, "keep scalar nodes small");

void TextNode::set_first(Position p) noexcept {
  first_line = clamp32(p.line);
  first_column = clamp32(p.column);
}

void TextNode::set_last(Position p) noexcept {
  last_line = clamp32(p.line);
  last_column = clamp32(p.column);
}

std::string_view TextNode::text() const noexcept {
  // A wrong kind gives an empty result instead of a misread pointer; `items` and `members` follow
  // the same rule.
  if (kind != Kind::String || data_ == nullptr) return {};
  return {static_cast<const char*>(data_), size_};
}
std::span<const TextNode> TextNode::items() const noexcept {
  if (kind != Kind::Array || data_ == nullptr) return {};
  return {static_cast<const TextNode*>(data_), size_};
}
std::span<const TextMember> TextNode::members() const noexcept {
  if (kind != Kind::Object || data_ == nullptr) return {};
  return {static_cast<const TextMember*>(data_), size_};
}

// Uses an explicit stack of work instead of recursion, so deep nesting costs heap and not call
// stack. For `[1,[2]]` the outer array gets two null slots, then the inner array is filled before
// the 1 is copied.
Json copy_value(const Json& value) {
  // Each pending pair is a source and the slot that receives it. A container's slots are made in
  // full before any of them is filled, so their addresses stay put.
  Json out;
  std::vector<std::pair<const Json*, Json*>> pending{{&value, &out}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (from->is_array()) {
      *to = Json::array();
      auto& items = to->get_ref<Json::array_t&>();
      items.resize(from->size());
      for (std::size_t i = 0; i < items.size(); ++i) pending.emplace_back(&(*from)[i], &items[i]);
    } else if (from->is_object()) {
      *to = Json::object();
      auto& members = to->get_ref<Json::object_t&>();
      for (auto it = from->cbegin(); it != from->cend(); ++it) {
        // The source yields its keys in sorted order, which makes the end the right hint for each
        // insertion. Map entries do not move when others are added, so the slot address stays
        // good.
        pending.emplace_back(&it.value(), &members.emplace_hint(members.end(), it.key(), Json())->second);
      }
    } else {
      *to = *from;
    }
  }
  return out;
}

Kind View::kind() const noexcept {
  if (node_ != nullptr) return node_->kind;
  switch (json_->type()) {
    case Json::value_t::null: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
      // The sign decides, not the way `Json` stores the number: a signed 5 is reported as
      // Unsigned, -5 as Integer.
      return json_->get_ref<const Json::number_integer_t&>() < 0 ? Kind::Integer : Kind::Unsigned;
    case Json::value_t::number_unsigned: return Kind::Unsigned;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    case Json::value_t::binary:
    case Json::value_t::discarded: return Kind::Null;
  }
  return Kind::Null;
}

bool View::is_integer() const noexcept {
  const Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned;
}

bool View::is_number() const noexcept {
  const Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Float;
}

// On a `Json` of another type `get_ref` throws, which ends the program inside a noexcept function;
// the caller checks the kind first.
bool View::as_bool() const noexcept {
  if (node_ != nullptr) return node_->boolean;
  return json_->get_ref<const Json::boolean_t&>();
}

std::int64_t View::as_integer() const noexcept {
  if (node_ != nullptr) return node_->integer;
  // Values above the signed range wrap: 18446744073709551615 comes back as -1.
  if (json_->is_number_unsigned()) return static_cast<std::int64_t>(json_->get_ref<const Json::number_unsigned_t&>());
  return json_->get_ref<const Json::number_integer_t&>();
}

std::uint64_t View::as_unsigned() const noexcept {
  if (node_ != nullptr) return node_->unsigned_;
  // `is_number_integer` is true for unsigned storage as well, so the second test singles out
  // signed storage.
  if (json_->is_number_integer() && !json_->is_number_unsigned())
    return static_cast<std::uint64_t>(json_->get_ref<const Json::number_integer_t&>());
  return json_->get_ref<const Json::number_unsigned_t&>();
}

double View::as_double() const noexcept {
  switch (kind()) {
    // Large integers round to the nearest double, and a kind that is no number falls through to
    // 0.0.
    case Kind::Integer: return static_cast<double>(as_integer());
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Float:
      if (node_ != nullptr) return node_->number;
      return json_->get_ref<const Json::number_float_t&>();
    default: return 0.0;
  }
}

std::string_view View::as_string() const noexcept {
  if (node_ != nullptr) return node_->text();
  return json_->get_ref<const Json::string_t&>();
}

// Counts elements or members; a string gives 0, not its length.
std::size_t View::size() const noexcept {
  if (node_ != nullptr) {
    if (node_->kind == Kind::Array) return node_->items().size();
    if (node_->kind == Kind::Object) return node_->members().size();
    return 0;
  }
  if (json_->is_array() || json_->is_object()) return json_->size();
  return 0;
}

std::vector<View> View::items() const {
  std::vector<View> out;
  if (node_ != nullptr) {
    out.reserve(node_->items().size());
    for (const TextNode& n : node_->items()) out.emplace_back(n);
  } else if (json_->is_array()) {
    out.reserve(json_->size());
    for (const Json& j : *json_) out.emplace_back(j);
  }
  return out;
}

// The index is not checked and must be below `size()`.
View View::item(std::size_t index) const noexcept {
  if (node_ != nullptr) return View(node_->items()[index]);
  return View((*json_)[index]);
}

std::vector<Member> View::members() const {
  std::vector<Member> out;
  if (node_ != nullptr) {
    out.reserve(node_->members().size());
    for (const TextMember& m : node_->members()) out.push_back(Member{m.key, View(m.value), m.key_last});
  } else if (json_->is_object()) {
    out.reserve(json_->size());
    for (auto it = json_->begin(); it != json_->end(); ++it)
      out.push_back(Member{std::string_view(it.key()), View(it.value()), std::nullopt});
  }
  return out;
}

Member View::member(std::size_t index) const noexcept {
  if (node_ != nullptr) {
    const TextMember& m = node_->members()[index];
    return Member{m.key, View(m.value), m.key_last};
  }
  // Object iterators advance one step at a time, so a loop over `member` is quadratic; `members`
  // makes a single pass.
  auto it = std::next(json_->begin(), static_cast<std::ptrdiff_t>(index));
  return Member{std::string_view(it.key()), View(it.value()), std::nullopt};
}

std::optional<View> View::find(std::string_view key) const {
  if (node_ != nullptr) {
    // Searches from the back, so of two equal keys the later one wins.
    for (auto it = node_->members().rbegin(); it != node_->members().rend(); ++it)
      if (it->key == key) return View(it->value);
    return std::nullopt;
  }
  if (!json_->is_object()) return std::nullopt;
  auto it = json_->find(key);
  if (it == json_->end()) return std::nullopt;
  return View(*it);
}

// This is the node's last position, where reading it ended; a `Json` carries no position.
std::optional<Position> View::position() const noexcept {
  if (node_ != nullptr) return node_->last();
  return std::nullopt;
}

Json View::to_json() const {
  // Qualified, because the plain name would find this member function.
  if (node_ != nullptr) return json::to_json(*node_);
  return *json_;
}

std::string View::describe() const {
  switch (kind()) {
    case Kind::Null: return std::string(NULL_DESCRIPTION);
    case Kind::Bool: return describe_bool(as_bool());
    case Kind::Integer: return describe_integer(as_integer());
    case Kind::Unsigned: return describe_unsigned(as_unsigned());
    case Kind::Float: return describe_float(as_double());
    case Kind::String: return describe_string(as_string());
    case Kind::Array: return std::string(SEQUENCE_DESCRIPTION);
    case Kind::Object: return std::string(MAP_DESCRIPTION);
  }
  return std::string(NULL_DESCRIPTION);
}

// Returns a deeper context by value, so siblings start from the same depth and nothing has to be
// undone on the way out.
Result<ReadContext> enter(View value, ReadContext ctx) {
  if (ctx.depth >= MAX_DEPTH) return std::unexpected(Error(std::string(RECURSION_LIMIT_MESSAGE), value.position()));
  return ReadContext{ctx.mode, ctx.depth + 1};
}

}  // namespace tovix::json
