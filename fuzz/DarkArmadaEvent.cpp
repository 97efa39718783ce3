// The game events as the server message carries them ("kind|field|field..."): whatever the fields
// hold, a row keeps its cells within their cap, an arrival lies within its window after the event,
// and the countdown and callbacks never fail.
#include "net/CvDarkArmada.h"
#include "net/CvStrTools.h"
#include "platform/TextCodec.h"
#include "services/uDarkArmada.h"
#include "settings/uAccounts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace DarkArmada;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields = SplitText(text, "|");
    if (fields.empty())
        return 0;
    const int32_t kind = StrToIntDef(fields.front(), 0);
    fields.erase(fields.begin());
    const std::vector<TDAAccount> accounts = {{105, "kirk", "enterprise"}};
    const TDAAccount* account = MatchingAccount(accounts, fields);
    if (account && fields.size() >= 2)
        fields.erase(fields.begin() + 1);
    const TDateTime now = 46000.5;
    std::vector<std::string> cells;
    if (FleetRow(kind, fields, now - 0.01, now, cells)) {
        for (const std::string& cell : cells)
            if (cell.size() > MaxCellBytes + 32)
                abort();
        const TDateTime arrival = RowArrival(cells);
        if (arrival < now - 0.02 || arrival > now + MaxSecondsToArrival / 86400.0)
            abort();
        (void)CountdownText(arrival, now);
        (void)RowColour(cells[fcKind], cells[fcCountdown]);
        MarkCalledBack(cells);
        for (int column = 0; column < fcCount; ++column)
            (void)CompareCells(FleetSortKind(column), cells[column], text);
    }
    if (MessageRow(fields, now, cells))
        for (const std::string& cell : cells)
            if (cell.size() > MaxCellBytes + 32)
                abort();
    (void)CalledBackFleet(fields);
    return 0;
}
