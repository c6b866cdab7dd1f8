#pragma once
// Example request bodies of the hosted compute routes: synthetic but
// consistent option data, built the same way on every call.
#include <string_view>

#include <bq_core/json.h>

namespace bq_api {

// The body for a compute route without the "hosted/" prefix (such as
// "v1/iv/european"); an empty map for any route it does not know.
bq_core::Json sampleRequest(std::string_view route);

}  // namespace bq_api
