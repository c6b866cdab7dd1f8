#pragma once
// The internal desk's side of the hosted stand-in: its ten sections
// ("desk/<section>") answered from small fixtures, the ticket route
// ("desk/stream") naming an event-stream URL on the same server, and that
// event stream, whose requests (with their "ticket" and "since" query) the
// tests read and whose streams they script.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.h"
#include "stand_hosted.h"

namespace bq::testing {

class DeskStandIn {
public:
    using Json = nlohmann::ordered_json;

    // Installs the sections, the ticket and the event route on the hosted
    // stand-in's server.
    DeskStandIn(HttpServer& server, HostedStandIn& hosted, std::string ticket = "tk 1+/=");

    // The ten section names.
    static const std::vector<std::string>& sections();
    // A small plausible answer of a section (an empty object for others).
    static Json fixture(const std::string& section);
    // The "pnl" fixture: a day of 5-minute ticks and every block of the overview.
    static Json pnlFixture();
    // A few events of a scripted stream: hello, pnl, fill, limit, chain.
    static std::vector<SseEvent> sampleEvents();
    // The fixtures of "positions", "orders", "fills" and "strategy" (every key their pages read).
    static Json positionsFixture();
    static Json ordersFixture();
    static Json fillsFixture();
    static Json strategyFixture();
    // Strategy decisions on the stream: two of Alpaca (one the research signals hold) and one of IBKR.
    static std::vector<SseEvent> strategyEvents();
    // Events of the input pages: recorder, futures and an alert that is not
    // among the loaded ones.
    static std::vector<SseEvent> inputEvents();

    // The research registry: an index of four studies ("s-edge" with every
    // block, "s-empty" with no keys, "s-idea", "s-gone" answered 404), with
    // counts and a source; and the full study.
    static Json researchIndex();
    static Json fullStudy();
    // Answers the research index, or one study by its decoded id, with
    // status and body after delayMs (newer answers win).
    int answerResearch(int status, const Json& body, int delayMs = 0);
    int answerStudy(const QString& id, int status, const Json& body, int delayMs = 0);
    // Requests of the research index and of the studies (any id), in order;
    // their rawPath is the path as it came over the wire.
    QList<HttpRequest> researchRequests() const;
    QList<HttpRequest> studyRequests() const;

    // The server path of the event stream.
    static QString eventsPath() { return QStringLiteral("/desk-events"); }
    // Answers a section with status and body (newer answers win).
    int answer(const std::string& section, int status, const Json& body);
    // Answers the ticket route with status and body (newer answers win).
    int answerTicket(int status, const Json& body);
    // Answers the event route with a plain response instead of a stream.
    int refuseStream(const HttpResponse& response);
    // The ticket the ticket route hands out.
    const std::string& ticket() const { return ticket_; }

    // Requests of the event stream, and of a section, in order.
    QList<HttpRequest> streamRequests() const { return server_.requestsTo(eventsPath()); }
    QList<HttpRequest> sectionRequests(const std::string& section) const;
    QList<HttpRequest> ticketRequests() const;

private:
    HttpServer& server_;
    HostedStandIn& hosted_;
    std::string ticket_;
};

}  // namespace bq::testing
