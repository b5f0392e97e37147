/*
 * Provides the process's single notification centre, made on first use.
 */
#include "notification_center.hpp"

namespace vl::launcher::app {

NotificationCenter& NotificationCenter::standard() {
  static NotificationCenter centre;
  return centre;
}

}  // namespace vl::launcher::app
