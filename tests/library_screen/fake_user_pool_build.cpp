// The account tests' user-pool server, built into this program as well.
#include "auth/fake_user_pool.cpp"
