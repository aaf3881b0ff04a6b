/*
 * Replaces the TLS backend's default certificate database with a wrapper that passes each
 * verification and lookup to the database that was the default before. shareSystemTlsTrust makes
 * the swap, registering the wrapper's GObject type on first use. From then on, code that asks the
 * backend for its default gets the wrapper, whose overridden methods unwrap the inner database and
 * call the same public operation on it.
 */
#include "ports/linux/SharedTlsTrust.h"

#include <gio/gio.h>

namespace {

// A certificate database that answers with another's.
struct TavrinSharedTrust {
    // Must stay the first member: GObject casts one pointer between the base and derived instance
    // structs.
    GTlsDatabase parent_instance;
    // A strong reference, filled in just after construction and dropped in finalize. Until then it
    // is null, as GObject zeroes new instances.
    GTlsDatabase* inner;
};

struct TavrinSharedTrustClass {
    GTlsDatabaseClass parent_class;
};

GType sharedTrustType();
GObjectClass* parentClass = nullptr;

TavrinSharedTrust* asSharedTrust(gpointer instance) {
    return G_TYPE_CHECK_INSTANCE_CAST(instance, sharedTrustType(), TavrinSharedTrust);
}

GTlsDatabase* innerOf(GTlsDatabase* self) {
    return asSharedTrust(self)->inner;
}

GTlsCertificateFlags verifyChain(GTlsDatabase* self, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction* interaction,
                                 GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                 GError** error) {
    return g_tls_database_verify_chain(innerOf(self), chain, purpose, identity, interaction, flags,
                                       cancellable, error);
}

// A handle comes from the inner database and is resolved there too, so one made before the swap
// means the same after it.
gchar* createCertificateHandle(GTlsDatabase* self, GTlsCertificate* certificate) {
    return g_tls_database_create_certificate_handle(innerOf(self), certificate);
}

GTlsCertificate* lookupCertificateForHandle(GTlsDatabase* self, const gchar* handle,
                                            GTlsInteraction* interaction,
                                            GTlsDatabaseLookupFlags flags,
                                            GCancellable* cancellable, GError** error) {
    return g_tls_database_lookup_certificate_for_handle(innerOf(self), handle, interaction, flags,
                                                        cancellable, error);
}

GTlsCertificate* lookupCertificateIssuer(GTlsDatabase* self, GTlsCertificate* certificate,
                                         GTlsInteraction* interaction,
                                         GTlsDatabaseLookupFlags flags, GCancellable* cancellable,
                                         GError** error) {
    return g_tls_database_lookup_certificate_issuer(innerOf(self), certificate, interaction, flags,
                                                    cancellable, error);
}

GList* lookupCertificatesIssuedBy(GTlsDatabase* self, GByteArray* issuerRawDn,
                                  GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                  GCancellable* cancellable, GError** error) {
    return g_tls_database_lookup_certificates_issued_by(innerOf(self), issuerRawDn, interaction,
                                                        flags, cancellable, error);
}

// Chaining up comes last, because the base class then tears down its own part of the object.
void finalize(GObject* object) {
    g_clear_object(&asSharedTrust(object)->inner);
    parentClass->finalize(object);
}

// The asynchronous forms are the base class's: the synchronous ones on a thread of GIO's.
void classInit(gpointer klass, gpointer) {
    parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* database = G_TLS_DATABASE_CLASS(klass);
    database->verify_chain = verifyChain;
    database->create_certificate_handle = createCertificateHandle;
    database->lookup_certificate_for_handle = lookupCertificateForHandle;
    database->lookup_certificate_issuer = lookupCertificateIssuer;
    database->lookup_certificates_issued_by = lookupCertificatesIssuedBy;
}

// The static local registers the type once, even with several threads calling; GObject refuses a
// second registration of the same name.
GType sharedTrustType() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_TLS_DATABASE, g_intern_static_string("TavrinSharedTrust"),
        sizeof(TavrinSharedTrustClass), classInit, sizeof(TavrinSharedTrust), nullptr,
        GTypeFlags{});
    return type;
}

}  // namespace

namespace tavrin::linux {

void shareSystemTlsTrust() {
    GTlsBackend* backend = g_tls_backend_get_default();
    if (!g_tls_backend_supports_tls(backend))
        return;
    // This returns a reference the caller owns, so each path below must drop it or hand it on.
    GTlsDatabase* current = g_tls_backend_get_default_database(backend);
    if (!current)
        return;
    // A repeated call ends here; otherwise each one would add another layer of forwarding.
    if (G_TYPE_CHECK_INSTANCE_TYPE(current, sharedTrustType())) {
        g_object_unref(current);
        return;
    }
    // Two threads at once may each put one in place; both answer with the same database.
    auto* shared = asSharedTrust(g_object_new(sharedTrustType(), nullptr));
    // The reference moves into the wrapper, hence no unref of current. It must be set before the
    // wrapper is published, since another thread may use the default at once.
    shared->inner = current;
    g_tls_backend_set_default_database(backend, G_TLS_DATABASE(shared));
    // The backend holds its own reference by now, so the one from g_object_new is dropped.
    g_object_unref(shared);
}

}  // namespace tavrin::linux
