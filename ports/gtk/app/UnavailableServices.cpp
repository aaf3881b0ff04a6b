#include "app/UnavailableServices.h"

namespace tavrin::gtk::unavailable {

void Locations::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
    // The delegate hears the authorisation once, as from any location manager.
    loop_.post([weak = delegate_] {
        if (auto listener = weak.lock())
            listener->locationManagerDidChangeAuthorization();
    });
}

void Locations::startUpdatingLocation() {
    loop_.post([weak = delegate_] {
        if (auto listener = weak.lock())
            listener->locationManagerDidFail(reason);
    });
}

}  // namespace tavrin::gtk::unavailable
