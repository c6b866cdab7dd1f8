#include <bq_app/desk_port.h>

#include <bq_engine/ta_backend.h>

namespace bq::app {

QCoro::Task<std::shared_ptr<TaBackend>> DeskPort::indicators() { co_return std::shared_ptr<TaBackend>(); }

QCoro::Task<> PlainDesk::start(std::optional<HostedCall> hosted) {
    started_ = true;
    offeredHosted_ = hosted.has_value();
    emit changed();
    co_return;
}

QCoro::Task<> PlainDesk::openDemo() {
    ++demos_;
    co_return;
}

std::optional<QString> PlainDesk::linked(std::optional<int> group) const {
    if (!group) return std::nullopt;
    auto it = linked_.find(*group);
    if (it == linked_.end()) return std::nullopt;
    return it->second;
}

void PlainDesk::setLinked(int group, const QString& symbol) {
    auto it = linked_.find(group);
    // Setting the same symbol again emits nothing, so a listener that writes the value back does
    // not loop.
    if (it != linked_.end() && it->second == symbol) return;
    linked_[group] = symbol;
    emit changed();
}

}  // namespace bq::app
