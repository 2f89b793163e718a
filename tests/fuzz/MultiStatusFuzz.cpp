// Any bytes read as a WebDAV multistatus: no crash or hang, and the same responses and the same
// verdict whether the answer arrives whole or in pieces of any size (the network decides those).
#include "FuzzAssert.h"
#include "sync/MultiStatus.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool same(const carddav::DavResponse &a, const carddav::DavResponse &b)
{
    return a.href == b.href && a.status == b.status && a.failedStatus == b.failedStatus
        && a.etag == b.etag && a.isCollection == b.isCollection
        && a.isAddressBook == b.isAddressBook && a.displayName == b.displayName
        && a.principal == b.principal && a.addressBookHome == b.addressBookHome
        && a.syncToken == b.syncToken && a.card == b.card && a.cardTooLarge == b.cardTooLarge
        && a.cardMissing == b.cardMissing;
}

struct Reading
{
    std::vector<carddav::DavResponse> responses;
    bool valid = false;
    std::optional<QString> syncToken;
};

Reading read(const QByteArray &answer, qsizetype piece)
{
    Reading reading;
    carddav::MultiStatus reader(
        [&](carddav::DavResponse &&response) { reading.responses.push_back(std::move(response)); });
    bool going = true;
    for (qsizetype at = 0; going && at < answer.size(); at += piece)
        going = reader.addData(answer.mid(at, piece));
    reading.valid = going && reader.finish();
    fuzz_assert(reading.valid || !reader.error().isEmpty());
    reading.syncToken = reader.syncToken();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The last byte chooses the pieces, so that a real answer is a seed as it is.
    const qsizetype piece = data[size - 1] % 64 + 1;
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size - 1));
    const Reading whole = read(answer, answer.size() + 1);
    const Reading pieces = read(answer, piece);
    fuzz_assert(whole.valid == pieces.valid);
    // A broken answer may be found broken at another place when it comes in pieces; what came
    // before is the same.
    const size_t common = std::min(whole.responses.size(), pieces.responses.size());
    if (whole.valid)
        fuzz_assert(whole.responses.size() == pieces.responses.size());
    for (size_t i = 0; i < common; ++i)
        fuzz_assert(same(whole.responses[i], pieces.responses[i]));
    if (whole.valid)
        fuzz_assert(whole.syncToken == pieces.syncToken);
    for (const carddav::DavResponse &response : whole.responses) {
        fuzz_assert(!response.cardTooLarge || (response.card && response.card->isEmpty()));
        fuzz_assert(response.href.size() <= carddav::MultiStatus::kMaxTextChars);
    }
    return 0;
}
