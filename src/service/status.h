#pragma once
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <string>

#include "app/app.h"
#include "app/periodic.h"
#include "service/notify.h"

// The line the service manager shows beside the server (`systemctl status`): the players
// (distinct client IDs connected), the open game connections and the players whose join
// still runs.
std::string serviceStatusText(std::size_t players, std::size_t connections, std::size_t joined);
// The same, counted in `app` now.
std::string serviceStatusText(App& app);

// Tells the manager that the server is ready, then keeps its status line current: looked at
// once a second and sent only when it changed, so a busy board costs the manager nothing.
class ServiceStatus {
 public:
  ServiceStatus(boost::asio::any_io_executor executor, App& app, const ServiceNotifier& notifier);

  // Once the listener accepts connections: READY=1 with the first status line.
  void start();

 private:
  void update();

  App& app_;
  const ServiceNotifier& notifier_;
  PeriodicTimer timer_;
  std::string sent_;
};
