#include "ac/pid_info_client.h"

peer_t server = {-1, {}};
