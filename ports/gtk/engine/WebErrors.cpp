/*
 * Maps a GError to the shell's WebError, folding three WebKit cancellation codes into one domain
 * and code but keeping the message. A null error gets a fixed text and code 0. The error stays the
 * caller's.
 */
#include "ports/gtk/engine/WebErrors.h"

#include <webkit/webkit.h>

namespace tavrin::gtk {

WebError webError(const GError* error) {
    if (!error)
        return WebError{"tavrin-web-engine", 0, "Unknown error"};
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (cancelled)
        return WebError{WebError::urlLoadingDomain, WebError::cancelledCode, error->message};
    return WebError{g_quark_to_string(error->domain), error->code, error->message};
}

}  // namespace tavrin::gtk
