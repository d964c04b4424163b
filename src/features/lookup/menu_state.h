#pragma once

// The pages of the selection menu, in this order.
enum class MenuState { main, note, prompts, dictionary, deeplTranslate };
