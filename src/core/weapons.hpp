// Weapons and the chain: the weapon records, the weapons file, its validation and the roll
// of one weapon per chain slot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::notation {
struct Value;
}

namespace vb {

enum class Category : std::uint8_t { Smg, AssaultRifle, Dmr, Sniper, Shotgun, Pistol, Melee };
enum class FireMode : std::uint8_t { Auto, Semi, Melee };

std::string_view to_string(Category category);
std::string_view to_string(FireMode mode);

struct WeaponDef {
    std::string name;
    Category category = Category::Smg;
    FireMode mode = FireMode::Auto;
    float damage = 0.0f;
    float interval = 0.0f;
    std::uint32_t magazine = 0;
    float reload = 0.0f;
    std::uint32_t pellets = 1;
    float spread_deg = 0.0f;
    float range = 0.0f;

    friend bool operator==(const WeaponDef&, const WeaponDef&) = default;
};

// A rolled chain: one weapon per slot, first slot first.
using Chain = std::vector<WeaponDef>;

struct Arsenal {
    std::vector<Category> chain;
    std::vector<WeaponDef> weapons;

    // The first problem found, or nothing.
    std::optional<std::string> validate() const;
    // The weapons of a category, in table order.
    std::vector<const WeaponDef*> pool(Category category) const;
    // Rolls one weapon per slot from the shared generator. Needs a validated arsenal.
    Chain build_chain() const;
};

namespace weapons {

// Reads a weapons file and validates it.
std::expected<Arsenal, std::string> parse(std::string_view text);
// The same from a weapons file already read into notation.
std::expected<Arsenal, std::string> parse(const notation::Value& document);

}  // namespace weapons
}  // namespace vb
