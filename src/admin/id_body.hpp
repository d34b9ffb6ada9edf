#pragma once
// The {"id": text} body of the routes that name one row to change or remove.
#include <string>

#include "json/json_read.hpp"

namespace velmio::admin {

struct IdBody {
  std::string id;
};
inline const Fields<IdBody> kIdFields = {field("id", &IdBody::id)};

}  // namespace velmio::admin
