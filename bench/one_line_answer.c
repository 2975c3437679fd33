/* The floor under the headless start: a program that loads the same non-GUI libraries as
 * `velmora --headless`, touches each, and answers one request line as the shell would. */

#include <curl/curl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <stdio.h>

int main(void) {
    /* One call into each library, so none is loaded for nothing. */
    if (sqlite3_libversion_number() <= 0 || curl_version_info(CURLVERSION_NOW) == NULL ||
        OpenSSL_version_num() == 0 || secret_service_get_type() == 0 || g_file_get_type() == 0)
        return 1;
    char line[4096];
    if (fgets(line, sizeof line, stdin) == NULL) return 1;
    fputs("{\"id\":1,\"ok\":true,\"result\":\"" VELMORA_VERSION "\"}\n", stdout);
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
    }
    return 0;
}
