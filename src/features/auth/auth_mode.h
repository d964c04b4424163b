#pragma once

// The three forms of the login screen, in this order; it starts in signIn.
enum class AuthMode { signIn, signUp, confirmSignUp };
