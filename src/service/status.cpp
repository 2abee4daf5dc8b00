/*
 * Counts from the app become one line of text, and sent_ keeps the last line sent. start() fills
 * it before the timer runs, so the first update() already has something to compare with. Without a
 * manager the timer is never started.
 */
#include "service/status.h"

#include <chrono>
#include <utility>

std::string serviceStatusText(std::size_t players, std::size_t connections, std::size_t joined) {
  return "players: " + std::to_string(players) + ", connections: " + std::to_string(connections) +
         ", joined: " + std::to_string(joined);
}

std::string serviceStatusText(App& app) {
  // Both counts come from one withState call; the connection count is read after it and may differ
  // by a moment.
  const auto [players, joined] = app.withState([](ServerState& state) {
    return std::pair(state.connectedCount(), state.joinedIDs().size());
  });
  return serviceStatusText(players, app.clients.size(), joined);
}

ServiceStatus::ServiceStatus(boost::asio::any_io_executor executor, App& app, const ServiceNotifier& notifier)
    : app_(app), notifier_(notifier), timer_(std::move(executor), std::chrono::seconds(1), [this] { update(); }) {}

void ServiceStatus::start() {
  if (!notifier_.enabled()) return;
  sent_ = serviceStatusText(app_);
  notifier_.notify("READY=1\nSTATUS=" + sent_);
  timer_.start();
}

void ServiceStatus::update() {
  auto text = serviceStatusText(app_);
  if (text == sent_) return;
  sent_ = std::move(text);
  notifier_.notify("STATUS=" + sent_);
}
