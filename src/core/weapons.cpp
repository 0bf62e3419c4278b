// Weapons and the chain: reading and checking the weapons file, and rolling a match's chain.
#include "core/weapons.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/notation.hpp"
#include "core/rng.hpp"
#include "core/text.hpp"

namespace vb {
namespace {

// Names as written in the weapons file and in messages, indexed by the enumerations' values.
constexpr std::array<std::string_view, 7> category_names = {
    "Smg", "AssaultRifle", "Dmr", "Sniper", "Shotgun", "Pistol", "Melee",
};
// The order must follow the FireMode enumerators: read_fire_mode casts a position in this array
// straight to the enum, and to_string indexes the array by the enum's value.
constexpr std::array<std::string_view, 3> fire_mode_names = {"Auto", "Semi", "Melee"};

// The finiteness test is there for infinity, which would pass the comparison; NaN fails both
// tests.
bool positive(float value) { return std::isfinite(value) && value > 0.0f; }

// ---- Reading -------------------------------------------------------------------------------

template <class T>
using Read = std::expected<T, std::string>;

// Reads the fields of one record into place, keeping the first problem and skipping the rest
// once there is one. A missing optional field leaves its target at the record's default.
class Fields {
public:
    // Keeps a reference, so the record must outlive this object; the readers below hold both as
    // locals, record first.
    explicit Fields(const notation::Record& record) : record_(record) {}

    // The converter returns either a value or an error text, so the nested readers below serve
    // here as well as the notation functions. On failure the target is left untouched.
    template <class T, class Convert>
    void need(std::string_view name, Convert convert, T& out) {
        if (error) return;
        const auto value = record_.need(name);
        if (!value) {
            error = value.error();
            return;
        }
        // The first star unwraps the lookup's result, the second follows the pointer to the
        // field's value.
        store(convert(**value), out);
    }

    template <class T, class Convert>
    void maybe(std::string_view name, Convert convert, T& out) {
        if (error) return;
        // Only absence is forgiven: an optional field that is present but does not convert is an
        // error like any other.
        if (const notation::Value* value = record_.find(name)) store(convert(*value), out);
    }

    // Empty while all reads have succeeded. Callers test it once, after the last field, before
    // using what was filled in.
    std::optional<std::string> error;

private:
    template <class T, class Result>
    void store(Result&& read, T& out) {
        if (read) {
            out = std::move(*read);
        } else {
            error = std::move(read.error());
        }
    }

    const notation::Record& record_;
};

Read<Category> read_category(const notation::Value& value) {
    const auto index = notation::as_choice(value, category_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<Category>(*index);
}

Read<FireMode> read_fire_mode(const notation::Value& value) {
    const auto index = notation::as_choice(value, fire_mode_names);
    if (!index) return std::unexpected(index.error());
    return static_cast<FireMode>(*index);
}

// Fields are read in the order listed, which decides the problem reported when several are wrong.
// The optional ones are those a melee weapon can do without; weapon_problem later checks what guns
// need.
Read<WeaponDef> read_weapon(const notation::Value& value) {
    const auto record = notation::Record::of(value);
    if (!record) return std::unexpected(record.error());

    WeaponDef weapon;
    Fields fields(*record);
    fields.need("name", notation::as_string, weapon.name);
    fields.need("category", read_category, weapon.category);
    fields.need("mode", read_fire_mode, weapon.mode);
    fields.need("damage", notation::as_f32, weapon.damage);
    fields.need("interval", notation::as_f32, weapon.interval);
    fields.maybe("magazine", notation::as_u32, weapon.magazine);
    fields.maybe("reload", notation::as_f32, weapon.reload);
    fields.maybe("pellets", notation::as_u32, weapon.pellets);
    fields.maybe("spread_deg", notation::as_f32, weapon.spread_deg);
    fields.need("range", notation::as_f32, weapon.range);
    if (fields.error) return std::unexpected(std::move(*fields.error));
    return weapon;
}

// Stops at the first bad slot. An empty list is accepted here and refused by Arsenal::validate.
Read<std::vector<Category>> read_chain(const notation::Value& value) {
    const auto slots = notation::as_list(value);
    if (!slots) return std::unexpected(slots.error());
    std::vector<Category> chain;
    for (const notation::Value& slot : *slots) {
        const auto category = read_category(slot);
        if (!category) return std::unexpected(category.error());
        chain.push_back(*category);
    }
    return chain;
}

Read<std::vector<WeaponDef>> read_table(const notation::Value& value) {
    const auto entries = notation::as_list(value);
    if (!entries) return std::unexpected(entries.error());
    std::vector<WeaponDef> table;
    for (const notation::Value& entry : *entries) {
        auto weapon = read_weapon(entry);
        if (!weapon) return std::unexpected(weapon.error());
        table.push_back(std::move(*weapon));
    }
    return table;
}

// Checks only the form of the data; whether the chain and the table fit together is left to
// Arsenal::validate.
Read<Arsenal> read_arsenal(const notation::Value& value) {
    const auto record = notation::Record::of(value);
    if (!record) return std::unexpected(record.error());

    Arsenal arsenal;
    Fields fields(*record);
    fields.need("chain", read_chain, arsenal.chain);
    fields.need("weapons", read_table, arsenal.weapons);
    if (fields.error) return std::unexpected(std::move(*fields.error));
    return arsenal;
}

// The problem with one weapon of the table, without its name, or nothing.
std::optional<std::string_view> weapon_problem(const WeaponDef& weapon) {
    if (!positive(weapon.damage) || !positive(weapon.interval) || !positive(weapon.range)) {
        return "damage, interval and range must be positive";
    }
    // -0 is not below zero, so it passes.
    if (!std::isfinite(weapon.spread_deg) || weapon.spread_deg < 0.0f) {
        return "spread must be zero or more";
    }
    const bool melee_category = weapon.category == Category::Melee;
    const bool melee_mode = weapon.mode == FireMode::Melee;
    // Category and mode must agree because they are used separately: the chain's last slot is
    // checked by category, while Match::fire chooses between a swing and bullets by mode. A Pistol
    // in Melee mode is refused, and so is a Melee weapon in Auto.
    if (melee_category != melee_mode) {
        return "melee weapons and only melee weapons use the melee fire mode";
    }
    // Leaves before the gun checks, so a melee weapon may omit magazine and reload.
    if (melee_category) return std::nullopt;
    if (weapon.magazine == 0 || weapon.pellets == 0 || !positive(weapon.reload)) {
        return "guns need a magazine, pellets and a reload time";
    }
    return std::nullopt;
}

// An index in [0, n) from one 32-bit draw: floor(n * (r / 2^32)) mod n, in double precision.
std::size_t pick_index(std::size_t n, std::uint32_t r) {
    // The divisor is 2^32, so the fraction stays below 1. With n = 3 and r = 2147483648 it is 0.5,
    // the product 1.5 and the index 1. n must not be zero, since the remainder below divides by
    // it.
    const double fraction = static_cast<double>(r) / 4294967296.0;
    const auto k = static_cast<std::size_t>(std::floor(static_cast<double>(n) * fraction));
    return k % n;
}

}  // namespace

// A value outside the table makes at() throw std::out_of_range.
std::string_view to_string(Category category) { return category_names.at(static_cast<std::size_t>(category)); }

std::string_view to_string(FireMode mode) { return fire_mode_names.at(static_cast<std::size_t>(mode)); }

// Returns the first problem found, or nothing when the arsenal is usable. Passing means that every
// chain slot has at least one weapon to roll, which build_chain relies on.
std::optional<std::string> Arsenal::validate() const {
    if (chain.empty() || chain.back() != Category::Melee) {
        return "the chain must end with a melee weapon (the pan)";
    }
    for (const WeaponDef& weapon : weapons) {
        if (const auto problem = weapon_problem(weapon)) {
            return cat(weapon.name, ": ", *problem);
        }
    }
    for (const Category slot : chain) {
        if (pool(slot).empty()) {
            return cat("no weapons of type ", to_string(slot), " for the chain");
        }
    }
    return std::nullopt;
}

// The pointers lead into this arsenal's own table, so they last only while it exists and the table
// is not changed. Table order is kept, so the same random draws give another chain if the table is
// reordered.
std::vector<const WeaponDef*> Arsenal::pool(Category category) const {
    std::vector<const WeaponDef*> result;
    for (const WeaponDef& weapon : weapons) {
        if (weapon.category == category) result.push_back(&weapon);
    }
    return result;
}

// Rolls one weapon per slot. For three Smg slots and a table with Smgs A and B, the first slot
// draws from both, the second gets the one left, and the third finds none fresh and draws from
// both again, so it may repeat the second.
Chain Arsenal::build_chain() const {
    Chain result;
    result.reserve(chain.size());
    // Names already rolled in the current run of equal slots: a run does not repeat a
    // weapon until it has used them all.
    std::vector<std::string_view> used;

    for (std::size_t i = 0; i < chain.size(); ++i) {
        const Category category = chain[i];
        // Only neighbouring slots form a run: a category that returns after a different one starts
        // with its full pool.
        if (i > 0 && chain[i - 1] != category) used.clear();

        const std::vector<const WeaponDef*> all = pool(category);
        std::vector<const WeaponDef*> fresh;
        for (const WeaponDef* weapon : all) {
            // Weapons are told apart by name, so two of one category sharing a name count as one
            // here.
            if (std::ranges::find(used, std::string_view{weapon->name}) == used.end()) {
                fresh.push_back(weapon);
            }
        }
        if (fresh.empty()) {
            used.clear();
            fresh = all;
        }

        // One number is drawn for each slot, even with a single candidate, so a chain takes as
        // many draws from the shared generator as it has slots.
        const WeaponDef* picked = fresh[pick_index(fresh.size(), rng::next_u32())];
        result.push_back(*picked);
        // The view refers to the name in the arsenal's table, not to the entry in the result, so
        // it stays valid as the result grows.
        used.push_back(picked->name);
    }
    return result;
}

namespace weapons {

std::expected<Arsenal, std::string> parse(std::string_view text) {
    const auto document = notation::read(text);
    if (!document) return std::unexpected(document.error());
    return parse(*document);
}

// Validation follows reading, so a caller receives either an arsenal that passed every check or
// the first problem's text.
std::expected<Arsenal, std::string> parse(const notation::Value& document) {
    auto arsenal = read_arsenal(document);
    if (!arsenal) return std::unexpected(arsenal.error());
    if (auto problem = arsenal->validate()) return std::unexpected(std::move(*problem));
    return std::move(*arsenal);
}

}  // namespace weapons
}  // namespace vb
