#pragma once
// The synchronised models and what each program derives from them. The table itself is
// generated from libs/models/models.json.
#include <string>
#include <string_view>
#include <vector>

#include "corb/models_table.h"

namespace corb::models {

/** The model of that name, or nullptr. */
constexpr const Model* find(std::string_view name) {
  for (const Model& m : kModels) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

/** Every model's name, in pull order. */
inline std::vector<std::string> names() {
  std::vector<std::string> out;
  out.reserve(kModels.size());
  for (const Model& m : kModels) out.emplace_back(m.name);
  return out;
}

/** The host's sync tables, in pull order: every model but those synchronised on demand. */
inline std::vector<std::string> hostSyncedNames() {
  std::vector<std::string> out;
  for (const Model& m : kModels) {
    if (!m.onDemand) out.emplace_back(m.name);
  }
  return out;
}

/** The permission feature of a model: its document's for a line model, else its own name. */
constexpr std::string_view featureOf(std::string_view name) {
  const Model* m = find(name);
  return m && !m->parent.empty() ? m->parent : name;
}

/** The member of a line model that names its document; empty for other models. */
constexpr std::string_view parentKeyOf(std::string_view name) {
  const Model* m = find(name);
  return m ? m->parentKey : std::string_view{};
}

}  // namespace corb::models
