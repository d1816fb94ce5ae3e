// What Halvane Cloud answers a linked recorder: a reply's status and body read as the cloud client
// reads them (a refusal's plan limit or API error, then the body as the record the request
// expects), for every record the recorder asks the cloud for. The first byte picks the record,
// the second the status; the rest is the body. A record that reads writes back to text that
// reads again to an equal record; a storage service's error document is read for its text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "protocol/catalog/catalog_feed.h"
#include "protocol/cloud/derivative_upload.h"
#include "protocol/cloud/device.h"
#include "protocol/cloud/ingest.h"
#include "protocol/cloud/upload_plan.h"
#include "protocol/json.h"
#include "protocol/library/peer_leg.h"
#include "protocol/library/segment.h"
#include "protocol/library/transfer.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings_mirror.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/client/cloud_error.h"
#include "support/pieces.h"

namespace {

namespace client = ovist_recorder::cloud::client;
namespace json = ovist_protocol::json;
namespace pc = ovist_protocol::cloud;
namespace pl = ovist_protocol::library;

template <class T>
void read_as(const client::HttpResponse& reply) {
  const auto accepted = client::read_error(reply);
  if (!accepted) {
    (void)accepted.error().display();
    return;
  }
  const auto record = client::read_body<T>(*accepted);
  if (!record) {
    (void)record.error().display();
    return;
  }
  const auto again = json::from_json<T>(json::to_json(*record));
  if (!again || !(*again == *record)) std::abort();
}

using Reader = void (*)(const client::HttpResponse&);
constexpr Reader kReaders[] = {
    read_as<pc::UploadPlan>,
    read_as<pc::IngestAck>,
    read_as<pc::IngestSessionStatus>,
    read_as<pc::DerivativeUploadPlan>,
    read_as<pc::Device>,
    read_as<pc::PairedDevice>,
    read_as<pl::RelayReceipt>,
    read_as<pl::Transfer>,
    read_as<std::vector<pl::SegmentInfo>>,
    read_as<ovist_protocol::catalog::CatalogAck>,
    read_as<ovist_protocol::catalog::CatalogFeed>,
    read_as<ovist_protocol::settings::PcSettingsMirror>,
    read_as<ovist_protocol::settings::AccountSettings>,
};
constexpr std::uint16_t kStatuses[] = {200, 201, 204, 400, 401, 402, 403, 404, 409, 413, 429, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  client::HttpResponse reply;
  reply.status = kStatuses[data[1] % std::size(kStatuses)];
  reply.body = std::string(halvane_fuzz::text_of(data + 2, size - 2));
  kReaders[data[0] % std::size(kReaders)](reply);
  (void)client::storage_error_text(reply.body);
  if (reply.status >= 400) (void)client::storage_refusal(reply).display();
  return 0;
}
