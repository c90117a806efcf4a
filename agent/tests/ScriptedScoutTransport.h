#pragma once
// A help-service transport for tests: records each transfer, answers or fails it when the test says so.

#include "FWScoutRequest.h"

#include <vector>

class ScriptedScoutTransport : public FWScoutTransport {
public:
    struct Transfer {
        QString url, method;
        QByteArray body;
        Handlers handlers;
        bool cancelled = false;
    };
    std::vector<Transfer> transfers;
    int start(const QString& url, const QString& method, const QByteArray& body, Handlers handlers) override
    {
        transfers.push_back({url, method, body, std::move(handlers)});
        return int(transfers.size());
    }
    void cancel(int token) override { transfers.at(size_t(token - 1)).cancelled = true; }
    // The last transfer receives `bytes` and finishes.
    void answer(const QByteArray& bytes)
    {
        auto& h = transfers.back().handlers;
        h.response();
        h.data(bytes);
        h.finished();
    }
    void fail() { transfers.back().handlers.failed(); }
};
