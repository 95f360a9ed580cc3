// The passwords people try first, from published lists of the most common choices: digit runs,
// keyboard rows and everyday words. Compared against the trimmed, lower-cased password.
export const COMMON_PASSWORDS: ReadonlySet<string> = new Set([
  '123456', 'password', '123456789', '12345678', '12345', 'qwerty', '1234567', '111111',
  '1234567890', '123123', 'abc123', '1234', 'password1', 'iloveyou', '1q2w3e4r', '000000',
  'qwerty123', 'zaq12wsx', 'dragon', 'sunshine', 'princess', 'letmein', '654321', 'monkey',
  'football', '1qaz2wsx', '123321', 'qwertyuiop', 'superman', 'asdfghjkl', 'baseball', 'welcome',
  'master', 'shadow', 'michael', 'jessica', 'charlie', 'trustno1', 'passw0rd', 'admin', 'login',
  'starwars', 'hello', 'freedom', 'whatever', 'qazwsx', 'ashley', 'mustang', '121212', 'bailey',
  'access', 'flower', 'secret', 'loveme', 'zxcvbnm', '696969', 'batman', '666666', '987654321',
  '123qwe', '1q2w3e', 'asdfgh', 'lovely', 'password123', 'aa123456', 'qwe123', '7777777',
  'computer',
]); // prettier-ignore
