// The option list is a bash completion script; engine help is not printed
// with it.
// @no-script
// @args --shell-completion --engine-help
// @stdout-match ^_fesk_complete\(\) \{
// @stdout-match complete -o bashdefault -o default -F _fesk_complete fesk\n
