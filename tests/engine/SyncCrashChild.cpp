// Syncs made-up cards into the table until it is killed. Each round is one transaction: a new
// record with its card, a change to the record of the round before and to its card, and the
// round as the sync token. It prints "+N" once the commit of round N returned, and goes on from
// the token that it finds, as the next sync after a crash does.
#include "cards/SyncState.h"
#include "datafile/AddressTable.h"
#include "table/Table.h"

#include <cstdio>
#include <string>

namespace {

std::string numbered(const char *prefix, int number, const char *suffix = "")
{
    std::string text(prefix);
    text.append(std::to_string(number)).append(suffix);
    return text;
}

store::FieldValues cardValues(int round, const std::string &city)
{
    return { numbered("Karte-", round), "F", "", "", "1", city, "", "", "", "", "" };
}

store::SyncedCard card(std::int64_t number, int round, const char *etag, const std::string &city)
{
    return { number, numbered("/book/", round, ".vcf"), etag, numbered("uid-", round),
        cardValues(round, city) };
}

} // namespace

int main()
{
    store::Table table;
    table.setTableName(store::address::kTableName);
    table.open();
    store::SyncState state(table.dataFile());
    const std::string token = state.account().value().syncToken;
    int round = token.empty() ? 0 : std::stoi(token);
    std::int64_t before = 0;
    if (round > 0)
        before = state.findByHref(numbered("/book/", round, ".vcf")).value().card.number;
    for (++round;; ++round) {
        state.begin();
        const std::int64_t number = state.insertRecord(cardValues(round, "C"));
        state.saveCard(card(number, round, "\"1\"", "C"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
        if (before != 0) {
            const std::string city = numbered("C", round);
            state.updateRecord(before, cardValues(round - 1, city));
            state.saveCard(card(before, round - 1, "\"2\"", city), "BEGIN:VCARD\r\nEND:VCARD\r\n");
        }
        state.saveToken(std::to_string(round));
        state.commit();
        before = number;
        std::printf("+%d\n", round);
        std::fflush(stdout);
    }
}
