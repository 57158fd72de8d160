// The factory catalogue: 100 named wavetable recipes in five categories, built once per process
// on first use and never changed afterwards.
//
//   catalog()              every row in table order
//   catalog_entry(name)    the row with exactly that name, or null
//   catalog_by_category()  five (category, rows) groups in category order
//   TableRef               a handle that always names an existing row
//
// JSON of a TableRef: the row's name as a string; a name of no row is refused with
// "unknown factory table \"{name}\" — see list_wavetables for the catalog".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/json/describe.hpp"
#include "tovix/wavetable/recipe.hpp"

namespace tovix::wavetable {

enum class Category : std::uint8_t { Analog, Digital, Spectral, Vowel, Bass };

inline constexpr Category CATEGORIES[] = {Category::Analog, Category::Digital, Category::Spectral,
                                          Category::Vowel, Category::Bass};

// "Analog", "Digital", "Spectral", "Vowel", "Bass".
[[nodiscard]] std::string_view category_label(Category category) noexcept;

struct CatalogEntry {
  Recipe recipe;
  std::string_view name;         // lower-case snake_case, unique
  std::string_view description;  // one line on the character of the sound
  Category category{Category::Analog};
};

using CatalogGroup = std::pair<Category, std::vector<const CatalogEntry*>>;

// Makes the 100 rows in table order. Called once, by the first use of catalog().
[[nodiscard]] std::vector<CatalogEntry> build_catalog();

// All rows, in table order; the view stays valid for the whole process.
[[nodiscard]] std::span<const CatalogEntry> catalog();

// The first row whose name equals `name` byte for byte, or null.
[[nodiscard]] const CatalogEntry* catalog_entry(std::string_view name);

// One group per category, in category order, each holding its rows in table order.
[[nodiscard]] std::span<const CatalogGroup> catalog_by_category();

// A handle to one catalogue row, valid for the whole process.
class TableRef {
 public:
  // The row with exactly that name, or none.
  [[nodiscard]] static std::optional<TableRef> from_name(std::string_view name);

  [[nodiscard]] const CatalogEntry& entry() const noexcept { return *entry_; }
  [[nodiscard]] std::string_view name() const noexcept { return entry_->name; }
  [[nodiscard]] std::string_view description() const noexcept { return entry_->description; }
  [[nodiscard]] Category category() const noexcept { return entry_->category; }
  [[nodiscard]] const Recipe& recipe() const noexcept { return entry_->recipe; }

  friend bool operator==(const TableRef& a, const TableRef& b) noexcept {
    return a.entry_ == b.entry_;
  }

 private:
  explicit TableRef(const CatalogEntry* entry) noexcept : entry_(entry) {}
  const CatalogEntry* entry_;
};

}  // namespace tovix::wavetable

template <>
struct tovix::json::Describe<tovix::wavetable::TableRef> {
  static const Descriptor<tovix::wavetable::TableRef>& get();
};
